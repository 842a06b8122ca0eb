// The plugin market (approved entries only) and submissions for review.
#include <fstream>

#include "context.h"
#include "crypto.h"
#include "plugins.h"

namespace qvc {

namespace {

constexpr uint64_t kPackageMax = 20ULL << 20;
// The cover is held in memory until it has been checked, unlike the package, so its cap is also a
// memory bound.
constexpr size_t kCoverMax = 2 << 20;
// In bytes, for title and intro before trimming. The later limit of 500 characters needs at most
// 2000 bytes in UTF-8, so permitted text fits.
constexpr size_t kFieldMax = 4096;
constexpr int kPendingPerAccount = 10;

// A stored file name: the last path component, without control characters, bounded.
std::string clean_file_name(const std::string& name) {
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    std::string out;
    for (unsigned char c : base)
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
    out = trim(out);
    if (out.size() > 120 || !valid_utf8(out)) out = "package";
    return out.empty() || out == "." || out == ".." ? "package" : out;
}

// One multipart submission read part by part, the package straight to disk.
struct Submission {
    std::string title, intro, file_name, cover, cover_name, part;
    std::filesystem::path package_path;
    std::ofstream package;
    uint64_t package_size = 0;
    bool has_package = false;
    std::string error;
    int status = 400;

    bool header(const httplib::MultipartFormData& h) {
        part = h.name;
        if (part == "file") {
            if (has_package) return fail(400, "只能提交一个插件文件");
            has_package = true;
            file_name = clean_file_name(h.filename);
            package.open(package_path, std::ios::binary);
            if (!package) return fail(500, "服务器无法保存文件");
        } else if (part == "cover") {
            cover_name = h.filename;
        }
        return true;
    }
    bool data(const char* d, size_t n) {
        if (part == "file") {
            package_size += n;
            if (package_size > kPackageMax) return fail(413, "插件文件过大（上限 20 MB）");
            package.write(d, static_cast<std::streamsize>(n));
            return static_cast<bool>(package) || fail(500, "服务器无法保存文件");
        }
        std::string* field = part == "title" ? &title : part == "intro" ? &intro : part == "cover" ? &cover : nullptr;
        if (!field) return true;  // unknown parts are skipped, not stored
        size_t cap = part == "cover" ? kCoverMax : kFieldMax;
        if (field->size() + n > cap) return fail(413, part == "cover" ? "封面图过大（上限 2 MB）" : "字段过长");
        field->append(d, n);
        return true;
    }
    bool fail(int s, std::string message) {
        status = s;
        error = std::move(message);
        return false;
    }
};

}  // namespace

void add_plugin_routes(httplib::Server& server, Context& ctx) {
    auto plugins = std::make_shared<Plugins>(*ctx.db, ctx.data_dir / "plugins");

    server.Get("/api/agent/plugins/market", [plugins](const httplib::Request& req, httplib::Response& res) {
        std::string q = trim(req.get_param_value("q")).substr(0, 200);
        auto found = plugins->search(q, 100);
        if (!found) return reply_error(res, 500, "插件市场暂不可用");
        Json list = Json::array();
        for (const auto& p : *found) list.push_back(Plugins::market_entry(p));
        reply_json(res, 200, {{"ok", true}, {"plugins", list}});
    });

    server.Get(R"(/plugins/(plg_[0-9a-f]{16})/cover)", [plugins](const httplib::Request& req, httplib::Response& res) {
        auto p = plugins->approved(req.matches[1].str());
        std::ifstream in(plugins->folder(req.matches[1].str()) / "cover", std::ios::binary);
        if (!p || p->cover_mime.empty() || !in) return reply_error(res, 404, "没有封面");
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        res.set_header("Cache-Control", "public, max-age=3600");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", "default-src 'none'");
        res.set_content(bytes, p->cover_mime);
    });

    server.Post("/api/agent/plugins/submit", [&ctx, plugins](const httplib::Request& req, httplib::Response& res,
                                                             const httplib::ContentReader& reader) {
        auto user = ctx.api_user(req);
        if (!user) return reply_error(res, 401, "请先登录平台账号");
        if (!req.is_multipart_form_data()) return reply_error(res, 400, "需要 multipart/form-data 请求");
        auto pending = plugins->pending_count(user->id);
        if (!pending) return reply_error(res, 500, "提交失败，请稍后重试");
        if (*pending >= kPendingPerAccount) return reply_error(res, 429, "待审核的插件过多，请等待审核后再提交");
        GatePass pass(ctx.uploads);
        if (!pass) return reply_error(res, 503, "服务器繁忙，请稍后重试");

        std::string id = "plg_" + random_hex(8);
        std::filesystem::path dir = plugins->folder(id);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        Submission sub;
        sub.package_path = dir / "package";
        bool read = reader([&](const httplib::MultipartFormData& h) { return sub.header(h); },
                           [&](const char* d, size_t n) { return sub.data(d, n); });
        sub.package.close();
        auto refuse = [&](int status, const std::string& message) {
            std::filesystem::remove_all(dir, ec);
            reply_error(res, status, message);
        };
        if (!sub.error.empty()) return refuse(sub.status, sub.error);
        if (!read) return refuse(400, "上传中断");
        std::string title = trim(sub.title), intro = trim(sub.intro);
        if (title.empty() || !sub.has_package || sub.package_size == 0) return refuse(400, "请选择插件文件并填写标题");
        if (!valid_utf8(title) || !valid_utf8(intro)) return refuse(400, "标题和简介必须是 UTF-8 文本");
        if (utf8_length(title) > 60) return refuse(400, "标题最多 60 个字符");
        if (utf8_length(intro) > 500) return refuse(400, "简介最多 500 个字符");
        std::string cover_mime;
        if (!sub.cover.empty()) {
            auto mime = image_mime(sub.cover);
            if (!mime) return refuse(400, "封面图必须是 PNG、JPEG 或 WebP 图片");
            cover_mime = *mime;
            std::ofstream out(dir / "cover", std::ios::binary);
            out.write(sub.cover.data(), static_cast<std::streamsize>(sub.cover.size()));
            if (!out.flush()) return refuse(500, "服务器无法保存封面");
        }
        PluginRecord rec;
        rec.id = id;
        rec.title = title;
        rec.intro = intro;
        rec.file_name = sub.file_name;
        rec.file_size = static_cast<int64_t>(sub.package_size);
        rec.cover_mime = cover_mime;
        if (auto r = plugins->insert(rec, user->id, ctx.clock()); !r) return refuse(500, "提交失败，请稍后重试");
        reply_json(res, 200, {{"ok", true}, {"id", id}, {"message", "已提交，官方审核通过后将上架插件市场"}});
    });
}

}  // namespace qvc
