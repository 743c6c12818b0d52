#include "build/report.h"

#include <cstdio>


namespace {

/* The length of the UTF-8 sequence at s[i], or 0 when none starts there. */
size_t utf8_length(const std::string &s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if (((unsigned char)s[i + k] & 0xC0) != 0x80)
            return 0;
    return n;
}

std::string json_list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + json_string(items[i]);
    return out + "]";
}

const char *json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c < 0x80) {
            out += char(c);
        } else if (size_t n = utf8_length(s, i)) {
            out.append(s, i, n);
            i += n - 1;
        } else {
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string report_json(const build_request &req, const build_inputs &in, const std::vector<bfs_write_entry> &entries,
                        const std::map<std::string, std::string> &reasons,
                        const std::map<std::string, size_t> *stored) {
    std::map<std::string, const bfs_write_entry *> by_name;
    for (const bfs_write_entry &e : entries)
        by_name[e.name] = &e;
    for (auto &[name, why] : reasons)
        by_name.emplace(name, nullptr);

    std::string t = "{\n";
    t += "\"zandrel\": " + json_string(ZANDREL_VERSION) + ",\n";
    t += "\"perl\": " + json_string(req.target->perl_version) + ",\n";
    t += "\"archname\": " + json_string(req.target->archname) + ",\n";
    t += "\"inputs\": {\n";
    t += "  \"scripts\": " + json_list(req.scripts) + ",\n";
    t += "  \"lib_dirs\": " + json_list(req.lib_dirs) + ",\n";
    t += "  \"modules\": " + json_list(req.modules) + ",\n";
    t += "  \"excludes\": " + json_list(req.excludes) + ",\n";
    t += "  \"data_files\": [";
    for (size_t i = 0; i < req.data_files.size(); ++i)
        t += std::string(i ? ", " : "") + "{\"name\": " + json_string(req.data_files[i].second) +
             ", \"file\": " + json_string(req.data_files[i].first) + "}";
    t += "],\n";
    t += std::string("  \"trace_run\": ") + json_bool(req.trace_run) + ",\n";
    t += "  \"trace_args\": " + json_list(req.trace_args) + ",\n";
    t += std::string("  \"scandeps\": ") + json_bool(req.scandeps) + ",\n";
    t += std::string("  \"optional\": ") + json_bool(req.optional) + ",\n";
    t += std::string("  \"bundle_perl\": ") + json_bool(req.bundle_perl) + ",\n";
    t += std::string("  \"clean\": ") + json_bool(req.clean) + ",\n";
    t += std::string("  \"taint\": ") + json_bool(in.taint) + ",\n";
    t += "  \"tmpdir\": " + (req.has_tmpdir ? json_string(req.tmpdir) : std::string("null")) + ",\n";
    t += "  \"debug\": " + (req.debug ? json_string(req.debug_options) : std::string("null")) + ",\n";
    t += std::string("  \"keep_system_inc\": ") + json_bool(req.keep_system_inc) + "\n";
    t += "},\n";
    t += "\"entries\": [\n";
    size_t i = 0;
    for (auto &[name, e] : by_name) {
        auto why = reasons.find(name);
        t += "  {\"name\": " + json_string(name);
        if (e)
            t += ", \"size\": " + std::to_string(e->data.size());
        if (e && stored && stored->count(name))
            t += ", \"stored\": " + std::to_string(stored->at(name));
        t += ", \"reason\": " + json_string(why == reasons.end() ? std::string() : why->second) + "}";
        t += ++i < by_name.size() ? ",\n" : "\n";
    }
    t += "],\n";
    // The optional modules (left out with --no-optional), and where the
    // program loads modules by names computed at run time.
    t += "\"optional\": " + json_list(std::vector<std::string>(in.optional.begin(), in.optional.end())) + ",\n";
    t += "\"runtime_loads\": [";
    for (size_t k = 0; k < in.own_loads.size(); ++k)
        t += std::string(k ? ",\n  " : "\n  ") + "{\"where\": " + json_string(in.own_loads[k].where) +
             ", \"code\": " + json_string(in.own_loads[k].what) + "}";
    t += in.own_loads.empty() ? "],\n" : "\n],\n";
    t += "\"not_found\": [\n";
    for (size_t k = 0; k < in.missing.size(); ++k)
        t += "  {\"name\": " + json_string(in.missing[k].first) + ", \"where\": " +
             json_string(in.missing[k].second) + "}" + (k + 1 < in.missing.size() ? ",\n" : "\n");
    t += "]\n}\n";
    return t;
}
