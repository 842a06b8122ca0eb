// Update manifests and packages exactly as the operator publishes them in <data>/updates/.
// The service reads nothing inside them; it only serves the files.
#include <fstream>
#include <regex>

#include "context.h"

namespace qvc {

namespace {

// The suffix alone decides, and case matters, so "notes.TXT" goes out as application/octet-stream.
std::string content_type_for(const std::string& name) {
    if (name.ends_with(".json")) return "application/json; charset=utf-8";
    if (name.ends_with(".sig") || name.ends_with(".minisig") || name.ends_with(".txt"))
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Streams one published file; names are a single plain component, so nothing outside the
// folder can be reached.
void serve_file(const std::filesystem::path& dir, const std::string& name, httplib::Response& res) {
    // One to 201 characters, the first a letter or digit, which rules out "..", dotfiles and
    // separators. Being static, the expression is compiled once.
    static const std::regex safe("^[A-Za-z0-9][A-Za-z0-9._-]{0,200}$");
    std::error_code ec;
    std::filesystem::path path = dir / name;
    // The name test comes first, so a refused name never reaches the disk; a refused and a missing
    // name get the same 404.
    if (!std::regex_match(name, safe) || !std::filesystem::is_regular_file(path, ec))
        return reply_error(res, 404, "未发布");
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return reply_error(res, 404, "未发布");
    // The provider below runs after this function has returned, so it must share ownership of the
    // open stream; an ifstream cannot be copied into it.
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*in) return reply_error(res, 404, "未发布");
    res.set_header("Cache-Control", name.ends_with(".json") ? "no-cache" : "public, max-age=300");
    res.set_header("X-Content-Type-Options", "nosniff");
    // httplib calls the provider with the next offset until the declared size is sent: a
    // 150,000-byte file goes out as 65,536, 65,536 and 18,928 bytes.
    res.set_content_provider(static_cast<size_t>(size), content_type_for(name),
                             [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char buf[64 * 1024];
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 size_t want = std::min(length, sizeof buf);
                                 in->read(buf, static_cast<std::streamsize>(want));
                                 auto got = in->gcount();
                                 // A file shortened since its size was taken yields nothing here,
                                 // and false aborts the transfer.
                                 if (got <= 0) return false;
                                 return sink.write(buf, static_cast<size_t>(got));
                             });
}

}  // namespace

// The handlers outlive this call, so each holds its own copy of the folder path.
void add_update_routes(httplib::Server& server, Context& ctx) {
    std::filesystem::path dir = ctx.data_dir / "updates";
    server.Get("/desktop-version.json", [dir](const httplib::Request&, httplib::Response& res) {
        serve_file(dir, "desktop-version.json", res);
    });
    server.Get(R"(/updates/([^/]+))", [dir](const httplib::Request& req, httplib::Response& res) {
        serve_file(dir, req.matches[1].str(), res);
    });
    server.Get("/dl", [dir](const httplib::Request&, httplib::Response& res) {
        std::error_code ec;
        // Opened per request, so a replaced page shows without a restart.
        std::ifstream page(dir / "download.html", std::ios::binary);
        if (page) {
            std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
            res.set_header("Cache-Control", "no-cache");
            return res.set_content(html, "text/html; charset=utf-8");
        }
        // Without an operator page: a plain list of the published packages.
        std::string items;
        if (std::filesystem::is_directory(dir, ec)) {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
                std::string n = e.path().filename().string();
                // Manifests, pages and dotfiles stay out of the list; signature files stay in.
                if (e.is_regular_file() && !n.ends_with(".json") && !n.ends_with(".html") && !n.starts_with("."))
                    names.push_back(n);
            }
            // Directory order is unspecified. Sorting is by bytes, so "app-10" precedes "app-9".
            std::sort(names.begin(), names.end());
            for (const auto& n : names)
                items += "<li><a href=\"/updates/" + html_escape(n) + "\">" + html_escape(n) + "</a></li>";
        }
        // A missing folder ends up here too, just like an empty one.
        if (items.empty()) items = "<li>暂无可下载的安装包</li>";
        // The inline style below needs this exception; scripts and images are refused.
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        res.set_content(
            "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>下载 Quvera</title>"
            "</head><body style=\"font-family:system-ui,sans-serif;padding:32px\"><h1>下载 Quvera</h1><ul>" +
                items + "</ul></body></html>",
            "text/html; charset=utf-8");
    });
}

}  // namespace qvc
