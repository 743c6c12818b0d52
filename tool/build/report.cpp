/*
 * Collects what a build took in and writes it as JSON text in a layout of its own, with the JSON
 * library used for values and for escaping. report_json gathers names, sizes, reasons and inputs
 * into one ordered object and hands it to json_text, which writes the top level and passes members
 * down to write_member and from there to write_inline. Strings and keys on that path end in
 * write_string, so bytes that are not UTF-8 do not reach the library's dump, which throws on them
 * by default. The same byte splitter also serves with_stray_bytes_escaped, which repairs text that
 * is already JSON.
 */
#include "build/report.h"

#include <cstdio>


namespace {

/* The length of the well-formed UTF-8 sequence at s[i], or 0 when none
   starts there: no overlong forms, no surrogates, nothing above U+10FFFF,
   which is what the JSON library accepts. */
size_t utf8_length(const std::string &s, size_t i) {
    // An ASCII byte gives 0 here too, so callers must deal with ASCII before they ask.
    unsigned char c = (unsigned char)s[i];
    unsigned char low = 0x80, high = 0xBF;
    // The lead byte fixes the length. C0 and C1 could only begin overlong forms and F5 and up
    // would pass U+10FFFF, so they get 0, as does a continuation byte (80 to BF) with no lead
    // before it.
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // Four lead bytes narrow the range of the second byte: E0 and F0 to shut out overlong forms,
    // ED to shut out surrogates (ED A0 80 would be U+D800), F4 to stop at U+10FFFF.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    // The size test must come before s[i + 1] is looked at: a sequence cut off by the end of the
    // string counts as malformed.
    if (n == 0 || i + n > s.size() || (unsigned char)s[i + 1] < low || (unsigned char)s[i + 1] > high)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (((unsigned char)s[i + k] & 0xC0) != 0x80)
            return 0;
    return n;
}

/* Calls run(start, end) for each run of s that is ASCII (less DEL) or
   UTF-8 and stray(byte) for each other byte, in order. */
template <class Run, class Stray> void split_stray_bytes(const std::string &s, Run run, Stray stray) {
    // The beginning of the run not yet handed out. For the bytes 61 FF 62 the calls are run(0, 1),
    // stray(FF), run(2, 3).
    size_t start = 0;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        // DEL (7F) fails the ASCII test and has no UTF-8 length either, which is how it comes to
        // be treated as a stray byte.
        if (const size_t n = c < 0x7F ? 1 : utf8_length(s, i)) {
            i += n;
            continue;
        }
        // The pending run goes out before the stray byte to keep the order of the text; between
        // two adjacent stray bytes there is no run, and none is reported.
        if (i > start) run(start, i);
        stray(c);
        start = ++i;
    }
    if (s.size() > start) run(start, s.size());
}

void append_escaped_byte(std::string &out, unsigned char c) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
}

/* s as a JSON string: its runs of UTF-8 escaped by the library, each other
   byte, and DEL, as \u00XX. */
void write_string(std::string &out, const std::string &s) {
    out += '"';
    split_stray_bytes(
        s,
        [&](size_t start, size_t end) {
            // dump() escapes quotes, backslashes and control characters, and puts quotes around
            // its result. Those are cut off below, since a string may be made of several runs
            // inside one outer pair.
            const std::string quoted = json_value(s.substr(start, end - start)).dump();
            out.append(quoted, 1, quoted.size() - 2);
        },
        [&](unsigned char c) { append_escaped_byte(out, c); });
    out += '"';
}

// Recurses through arrays and objects rather than dumping them whole, so that strings and keys at
// any depth pass through write_string. What is left for dump() is numbers, booleans and null.
void write_inline(std::string &out, const json_value &v) {
    if (v.is_string()) {
        write_string(out, v.get_ref<const std::string &>());
    } else if (v.is_array()) {
        out += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            write_inline(out, v[i]);
        }
        out += ']';
    } else if (v.is_object()) {
        out += '{';
        bool first = true;
        for (auto &[key, member] : v.items()) {
            if (!first) out += ", ";
            first = false;
            write_string(out, key);
            out += ": ";
            write_inline(out, member);
        }
        out += '}';
    } else {
        out += v.dump();
    }
}

void write_member(std::string &out, const json_value &v) {
    // Begins false for an empty array and for anything that is not an array, so an empty array
    // falls through to write_inline and is written as [].
    bool of_objects = v.is_array() && !v.empty();
    for (const json_value &e : v.is_array() ? v : json_value::array())
        of_objects = of_objects && e.is_object();
    if (of_objects) {
        out += "[\n";
        for (size_t i = 0; i < v.size(); ++i) {
            // The separator goes before each element but the first, which leaves no comma after
            // the last one.
            out += i ? ",\n  " : "  ";
            write_inline(out, v[i]);
        }
        out += "\n]";
    } else if (v.is_object() && !v.empty()) {
        out += "{\n";
        bool first = true;
        for (auto &[key, member] : v.items()) {
            out += first ? "  " : ",\n  ";
            first = false;
            write_string(out, key);
            out += ": ";
            write_inline(out, member);
        }
        out += "\n}";
    } else {
        write_inline(out, v);
    }
}

}  // namespace

std::string with_stray_bytes_escaped(const std::string &text) {
    std::string out;
    // Well-formed runs are copied as they stand, quotes and line breaks included, because text is
    // JSON already and escaping them again would break its structure.
    split_stray_bytes(
        text, [&](size_t start, size_t end) { out.append(text, start, end - start); },
        [&](unsigned char c) { append_escaped_byte(out, c); });
    return out;
}

std::string json_text(const json_value &doc, const std::map<std::string, std::string> &verbatim) {
    std::string out = "{\n";
    bool first = true;
    for (auto &[key, member] : doc.items()) {
        if (!first) out += ",\n";
        first = false;
        write_string(out, key);
        out += ": ";
        // Only keys of doc are looked up, so a name in verbatim that doc lacks adds nothing; doc
        // must hold at least a placeholder member for it.
        auto text = verbatim.find(key);
        if (text != verbatim.end())
            out += text->second;
        else
            write_member(out, member);
    }
    return out + "\n}\n";
}

std::string report_json(const build_request &req, const build_inputs &in, const std::vector<bfs_write_entry> &entries,
                        const std::map<std::string, std::string> &reasons,
                        const std::map<std::string, size_t> *stored) {
    // The map puts the rows in name order and points into entries, which must stay unchanged until
    // the rows are built. If a name occurs twice, the later entry is the one listed.
    std::map<std::string, const bfs_write_entry *> by_name;
    for (const bfs_write_entry &e : entries)
        by_name[e.name] = &e;
    // emplace leaves a name that is already there alone, so only names without an entry get a null
    // pointer, and later a row without sizes.
    for (auto &[name, why] : reasons)
        by_name.emplace(name, nullptr);

    json_value data_files = json_value::array();
    // Each pair holds the file first and the name second, the reverse of the order in which they
    // are written.
    for (auto &[file, name] : req.data_files)
        data_files.push_back({{"name", name}, {"file", file}});
    // The library makes an object of such a list because each item is a pair that starts with a
    // string. An option that was not given, as tmpdir or debug, is written as null, which keeps it
    // apart from an empty value.
    const json_value inputs = {
        {"scripts", req.scripts},
        {"lib_dirs", req.lib_dirs},
        {"modules", req.modules},
        {"excludes", req.excludes},
        {"data_files", data_files},
        {"trace_run", req.trace_run},
        {"trace_args", req.trace_args},
        {"scandeps", req.scandeps},
        {"optional", req.optional},
        {"bundle_perl", req.bundle_perl},
        {"clean", req.clean},
        {"taint", in.taint},
        {"tmpdir", req.has_tmpdir ? json_value(req.tmpdir) : json_value()},
        {"debug", req.debug ? json_value(req.debug_options) : json_value()},
        {"keep_system_inc", req.keep_system_inc},
    };
    json_value listed = json_value::array();
    for (auto &[name, e] : by_name) {
        json_value row = {{"name", name}};
        if (e)
            row["size"] = e->data.size();
        if (e && stored && stored->count(name))
            row["stored"] = stored->at(name);
        auto why = reasons.find(name);
        // The member is written even when no reason is known, as an empty string, so each row has
        // one.
        row["reason"] = why == reasons.end() ? std::string() : why->second;
        listed.push_back(std::move(row));
    }
    // The optional modules (left out with --no-optional), and where the
    // program loads modules by names computed at run time.
    json_value loads = json_value::array();
    for (const auto &load : in.own_loads)
        loads.push_back({{"where", load.where}, {"code", load.what}});
    json_value not_found = json_value::array();
    for (auto &[name, where] : in.missing)
        not_found.push_back({{"name", name}, {"where", where}});
    // The shape of a member decides its layout in write_member: entries gets one row a line,
    // inputs one member a line, while optional, a list of strings, stays on a single line.
    const json_value report = {
        {"zandrel", ZANDREL_VERSION},
        {"perl", req.target->perl_version},
        {"archname", req.target->archname},
        {"inputs", inputs},
        {"entries", listed},
        {"optional", std::vector<std::string>(in.optional.begin(), in.optional.end())},
        {"runtime_loads", loads},
        {"not_found", not_found},
    };
    return json_text(report);
}
