#include "build/beside_script.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>
#include <dirent.h>

namespace {

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* The script's code with POD, comments and what follows __END__/__DATA__
   blanked out (line breaks stay, so that offsets keep their lines). */
std::string code_only(const std::string &text) {
    std::string code;
    bool pod = false;
    for (size_t p = 0; p < text.size();) {
        size_t nl = text.find('\n', p);
        size_t n = (nl == std::string::npos ? text.size() : nl) - p;
        std::string line = text.substr(p, n);
        p += n + 1;
        if (line.size() >= 2 && line[0] == '=' && isalpha((unsigned char)line[1])) {
            pod = line.compare(0, 4, "=cut") != 0;
            code += '\n';
            continue;
        }
        if (pod) {
            code += '\n';
            continue;
        }
        if (line.compare(0, 7, "__END__") == 0 || line.compare(0, 8, "__DATA__") == 0)
            break;
        // A '#' outside quotes (as counting them tells) begins a comment,
        // but not in $#array or a regex's (?#...).
        char quote = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\') {
                ++i;
            } else if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '#' && (i == 0 || (line[i - 1] != '$' && line[i - 1] != '('))) {
                line.erase(i);
                break;
            }
        }
        code += line + '\n';
    }
    return code;
}

/* The bases: a text that stands for the script's directory. $0 and
   __FILE__ count only inside dirname(...). */
const char *const dir_bases[] = {"$FindBin::Bin", "$FindBin::RealBin", "${FindBin::Bin}", "${FindBin::RealBin}",
                                 "$Bin", "$RealBin", "${Bin}"};

/* Where the statement (s) holds a base first, and its length; npos for
   none. vars: the variables set from a base, and what they add to it. */
size_t find_base(const std::string &s, const std::map<std::string, std::string> &vars, size_t *len,
                 std::string *prefix) {
    size_t best = std::string::npos;
    auto take = [&](size_t at, size_t n, const std::string &pre) {
        if (at < best) {
            best = at;
            *len = n;
            *prefix = pre;
        }
    };
    for (const char *b : dir_bases) {
        size_t n = strlen(b);
        for (size_t at = s.find(b); at != std::string::npos; at = s.find(b, at + 1))
            if (at + n >= s.size() || !is_word_char(s[at + n]) || b[n - 1] == '}') {
                take(at, n, "");
                break;
            }
    }
    if (s.find("dirname") != std::string::npos) {
        for (const char *b : {"__FILE__", "$0"}) {
            size_t n = strlen(b);
            for (size_t at = s.find(b); at != std::string::npos; at = s.find(b, at + 1)) {
                if (at + n < s.size() && (is_word_char(s[at + n]) || (b[1] == '0' && isdigit((unsigned char)s[at + n]))))
                    continue;
                size_t d = s.rfind("dirname", at);
                if (d == std::string::npos)
                    continue;
                // The base is the whole dirname(...) call: what follows
                // its closing parenthesis (or the argument without one).
                size_t close = s.find(')', at);
                size_t end = close != std::string::npos && close < s.find_first_of(".,", at + n) ? close + 1 : at + n;
                take(d, end - d, "");
                break;
            }
        }
    }
    for (auto &[var, pre] : vars) {
        for (size_t at = s.find(var); at != std::string::npos; at = s.find(var, at + 1))
            if (at + var.size() >= s.size() || !is_word_char(s[at + var.size()])) {
                take(at, var.size(), pre);
                break;
            }
    }
    return best;
}

/* The literal path pieces after the base at s[base_at]: the rest of a
   double-quoted string that holds the base, then each quoted string up to
   the end of the statement or the first piece that interpolates
   (catfile($Bin, 'tpl', 'a.html'), but also system("$Bin/tool", '-v'),
   whose second piece is no part of the path). */
std::vector<std::string> pieces_after(const std::string &s, size_t base_at, size_t base_len) {
    std::vector<std::string> pieces;
    size_t i = base_at + base_len;
    // Inside a double-quoted string: the base is followed by its rest.
    if (std::count(s.begin(), s.begin() + base_at, '"') % 2 == 1) {
        size_t close = s.find('"', i);
        if (close == std::string::npos)
            return pieces;
        std::string rest = s.substr(i, close - i);
        if (rest.find_first_of("$@") != std::string::npos)
            return pieces;
        pieces.push_back(rest);
        i = close + 1;
    }
    while (i < s.size()) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            size_t close = s.find(c, i + 1);
            if (close == std::string::npos)
                break;
            std::string piece = s.substr(i + 1, close - i - 1);
            if (c == '"' && piece.find_first_of("$@\\") != std::string::npos)
                break;
            pieces.push_back(piece);
            i = close + 1;
            continue;
        }
        // Only joining and argument lists go on: a word or a call ends
        // the path.
        if (strchr(" \t\n.,()", c) == nullptr)
            break;
        ++i;
    }
    return pieces;
}

/* The pieces joined into a path below the script's directory ("tpl/a.html"),
   or empty when they make none (nothing, "..", an empty part). */
std::string joined_rel(const std::vector<std::string> &pieces, size_t count) {
    std::string path;
    for (size_t k = 0; k < count; ++k) {
        const std::string &piece = pieces[k];
        path += (path.empty() || path.back() == '/' || piece.empty() || piece[0] == '/' ? "" : "/") + piece;
    }
    while (!path.empty() && path[0] == '/')
        path.erase(0, 1);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    for (size_t at = 0; at <= path.size() && !path.empty();) {
        size_t slash = path.find('/', at);
        std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part.empty() || part == "." || part == "..")
            return std::string();
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return path;
}

/* Where the statement from start ends: the next ';', '{' or '}' outside
   quotes (as counting them tells), or the end of the code. */
size_t statement_end(const std::string &code, size_t start) {
    char quote = 0;
    for (size_t i = start; i < code.size(); ++i) {
        char c = code[i];
        if (c == '\\')
            ++i;
        else if (quote)
            quote = c == quote ? 0 : quote;
        else if (c == '\'' || c == '"')
            quote = c;
        else if (c == ';' || c == '{' || c == '}')
            return i;
    }
    return code.size();
}

/* Whether a Perl file lies below dir (a few levels down): a directory of
   modules, no data. */
bool holds_modules(const std::string &dir, int depth = 0) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        if (found || e->d_name[0] == '.')
            continue;
        size_t n = strlen(e->d_name);
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (n > 3 && (strcmp(e->d_name + n - 3, ".pm") == 0 || strcmp(e->d_name + n - 3, ".pl") == 0))
            found = true;
        else if (depth < 4 && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            found = holds_modules(path, depth + 1);
    }
    closedir(d);
    return found;
}

}  // namespace

std::vector<beside_file> files_beside_script(const std::string &script_path, const std::string &text) {
    std::string dir = script_path.find('/') == std::string::npos ? "." : script_path.substr(0, script_path.rfind('/'));
    if (dir.empty())
        dir = "/";
    std::string code = code_only(text);
    std::vector<beside_file> out;
    std::set<std::string> seen;
    std::map<std::string, std::string> vars; /* "$tpl" => "templates" */
    size_t line = 1;
    for (size_t start = 0; start < code.size();) {
        size_t end = statement_end(code, start);
        std::string s = code.substr(start, end - start);
        size_t stmt_line = line;
        line += std::count(s.begin(), s.end(), '\n');
        start = end + 1;
        // Module directories and loads are no data.
        if (s.find("use lib") != std::string::npos || s.find("@INC") != std::string::npos ||
            s.find("lib->import") != std::string::npos)
            continue;
        size_t base_len = 0;
        std::string prefix;
        size_t at = find_base(s, vars, &base_len, &prefix);
        if (at == std::string::npos)
            continue;
        size_t word = s.find_first_not_of(" \t\n");
        if (s.compare(word, 7, "require") == 0 || s.compare(word, 4, "use ") == 0)
            continue;
        int base_line = int(stmt_line + std::count(s.begin(), s.begin() + at, '\n'));
        std::vector<std::string> pieces = pieces_after(s, at, base_len);
        if (!prefix.empty())
            pieces.insert(pieces.begin(), prefix);
        // "my $dir = BASE ..." makes $dir a base too.
        size_t eq = s.find('=');
        if (eq != std::string::npos && eq < at && eq + 1 < s.size() && s[eq + 1] != '=' && s[eq + 1] != '~') {
            size_t dollar = s.rfind('$', eq);
            if (dollar != std::string::npos) {
                size_t vend = dollar + 1;
                while (vend < eq && is_word_char(s[vend]))
                    ++vend;
                std::string var = s.substr(dollar, vend - dollar);
                if (var.size() > 1 && s.find_first_not_of(" \t", vend) == eq)
                    vars[var] = joined_rel(pieces, pieces.size());
            }
        }
        // The longest run of pieces that names something there.
        for (size_t count = pieces.size(); count > 0; --count) {
            std::string rel = joined_rel(pieces, count);
            if (rel.empty())
                continue;
            std::string path = (dir == "/" ? "" : dir) + "/" + rel;
            struct stat st;
            if (stat(path.c_str(), &st) != 0)
                continue;
            bool is_dir = S_ISDIR(st.st_mode);
            if ((is_dir || S_ISREG(st.st_mode)) && !(is_dir && holds_modules(path)) && seen.insert(rel).second)
                out.push_back({rel, dir == "." ? rel : path, base_line, is_dir, !is_dir && (st.st_mode & 0111) != 0});
            break;
        }
    }
    return out;
}
