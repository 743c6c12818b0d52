#include "build/setup_code.h"

#include "bfs_names.h"
#include "build/lib_tree.h"

#include "zd_perl_setup.h"
#include "zd_perl_setup_data.h"
#include "zd_perl_setup_pod.h"
#include "zd_perl_setup_late.h"
#include "zd_perl_setup_lazy_perl.h"
#include "zd_perl_setup_tree.h"
#include "zd_perl_setup_xs.h"


namespace {

/* Perl code as stored: lines that hold only a comment are left out (the
   code has no here-documents or multi-line strings that such a line could
   belong to). */
std::string without_comment_lines(const unsigned char *code, size_t len) {
    std::string in(reinterpret_cast<const char *>(code), len), out;
    size_t start = 0;
    while (start < in.size()) {
        size_t end = in.find('\n', start);
        end = end == std::string::npos ? in.size() : end + 1;
        size_t first = in.find_first_not_of(" \t", start);
        if (first >= end || in[first] != '#')
            out.append(in, start, end - start);
        start = end;
    }
    return out;
}

/* The line after the setup code that compiles the tree's part
   ("*SETUP-TREE") once the rest is set up; empty when there is no tree. */
std::string lib_tree_trailer(const build_inputs &in) {
    if (!in.tree.needed)
        return "";
    return "eval { part('" BFS_NAME_SETUP_TREE "'); 1 } or print STDERR \"zandrel: setup failed: $@\";\n";
}

/* The settings in front of the tree's part of the setup code: the modules
   compiled from their files, the script's DATA handle (package, UTF-8,
   where its text begins in the script's file). */
std::string lib_tree_settings(const build_inputs &in) {
    std::string t;
    if (in.tree.share_only)
        t += "$Zandrel::tree_share_only = 1;\n";
    if (lib_tree_holds_script(in))
        t += "@Zandrel::tree_data = (" + perl_quote(in.trace.data_package) + ", " + (in.trace.data_utf8 ? "1" : "0") +
             ", " + std::to_string(in.trace.data_offset) + ");\n";
    return t;
}

}  // namespace

std::string setup_text(const build_request &req, const build_inputs &in) {
    const trace_report &rep = in.trace;
    /* Only the settings that are on: every line here is compiled at every
       start. */
    std::string t;
    if (req.keep_system_inc)
        t += "$Zandrel::keep_inc = 1;\n";
    if (in.shebang.warnings)
        t += "$Zandrel::warnings = 1;\n";
    /* Clean mode makes the $^X link when $^X is first read: the setting
       here, the code that does it after the rest. */
    std::string lazy_perl;
    if (req.clean) {
        t += "$Zandrel::lazy_perl = 1;\n";
        lazy_perl = without_comment_lines(zd_perl_setup_lazy_perl, zd_perl_setup_lazy_perl_len);
    }
    if (rep.has_data && !lib_tree_holds_script(in)) {
        t += "@Zandrel::data = (" + perl_quote(rep.data_package) + ", " + (rep.data_utf8 ? "1" : "0") + ");\n";
        /* The DATA handle's part ties it (not for perl's own command line). */
        t += "eval { Zandrel::part('" BFS_NAME_SETUP_DATA "') unless $Zandrel::perl_mode; 1 } or "
             "print STDERR \"zandrel: setup failed: $@\";\n";
    }
    return t + without_comment_lines(zd_perl_setup, zd_perl_setup_len) + lazy_perl + lib_tree_trailer(in);
}

std::string setup_xs_text(const build_inputs &in) {
    const bundle &b = in.found;
    std::string t = "$Zandrel::dlext = " + perl_quote(in.trace.dlext) + ";\n%Zandrel::xs = (\n";
    for (auto &[so, md5] : b.so_md5)
        t += "  " + perl_quote(so) + " => '" + md5 + "',\n";
    t += ");\n%Zandrel::needs = (\n";
    for (auto &[so, needs] : b.so_needs) {
        if (needs.empty())
            continue;
        t += "  " + perl_quote(so) + " => [";
        for (size_t i = 0; i < needs.size(); ++i)
            t += (i ? ", " : "") + perl_quote(needs[i]);
        t += "],\n";
    }
    t += ");\n%Zandrel::shlib = (\n";
    for (auto &[name, md5] : b.lib_md5)
        t += "  " + perl_quote(name) + " => '" + md5 + "',\n";
    t += ");\n";
    return t + without_comment_lines(zd_perl_setup_xs, zd_perl_setup_xs_len);
}

std::string setup_data_text() { return without_comment_lines(zd_perl_setup_data, zd_perl_setup_data_len); }

std::string setup_late_text(const build_inputs &in) {
    return "$Zandrel::xsloader_version = " + perl_quote(in.trace.xsloader_version) + ";\n" +
           without_comment_lines(zd_perl_setup_late, zd_perl_setup_late_len);
}

std::string setup_pod_text() { return without_comment_lines(zd_perl_setup_pod, zd_perl_setup_pod_len); }
std::string setup_tree_text(const build_inputs &in) {
    return lib_tree_settings(in) + without_comment_lines(zd_perl_setup_tree, zd_perl_setup_tree_len);
}
