/*
 * Turns what is on the screen into text with rectangles, and clicks one of the listed pieces by
 * its id. screen_elements asks the accessibility layer for a window's controls and, when it gets
 * none, falls back to the same recognition path that screen_ocr_boxes uses. Either way the rows
 * are numbered e1, e2 and so on and replace the one listing shared by the whole process, which
 * input_click_element searches. A click therefore needs a successful listing before it, and works
 * from the rectangle stored at that time.
 */
#include "tools/screen_elements.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "bridge/errors.h"
#include "platform/elements.h"
#include "platform/files.h"
#include "platform/ocr.h"
#include "platform/screen.h"
#include "platform/system_info.h"
#include "tools/desktop.h"

namespace qv::tools {
namespace {
namespace fs = std::filesystem;
using platform::Fault;
using platform::ScreenRect;

// A name longer than this is a paragraph, not a label: the model needs its start only.
constexpr size_t kMaxNameBytes = 160;

// Keeps at most `limit` bytes and then adds the ellipsis, itself three bytes, so a shortened text
// can end slightly over the limit.
std::string clip_utf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[cut] is the first byte dropped. While it is a continuation byte the cut moves back, so
    // no character is split: with a limit of 160 and a three-byte character starting at byte 159,
    // the cut settles on 159 and that character goes entirely.
    size_t cut = limit;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "…";
}

Json rect_json(const ScreenRect& r) { return {{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

// The newest listing only: an id from an older one may name a control that moved or went.
struct Listed {
    // The id stays empty while rows are gathered; screen_elements numbers them once the list is
    // final.
    std::string id, role, name;
    ScreenRect rect;
};
struct Listing {
    std::mutex lock;
    std::vector<Listed> items;
};
Listing& listing() {
    static Listing l;
    return l;
}

// Three faults get a sentence of their own; the rest carry the wire_error text.
std::unexpected<std::string> ocr_failed(const platform::Error& error) {
    if (error.fault == Fault::NoData) return std::unexpected(std::string("（未安装可用的 OCR 语言包）"));
    if (error.fault == Fault::TooLarge) return std::unexpected(std::string("图片过大，无法识别"));
    if (error.fault == Fault::NotDecodable) return std::unexpected(std::string("无法解码图片（不是支持的图片格式）"));
    return std::unexpected("文字识别失败：" + wire_error(error));
}

// A picture this program captured shows the virtual screen from its top-left corner; any
// other picture keeps its own pixels.
bool is_capture(const fs::path& file) {
    auto folder = platform::private_folder("quvera-shots");
    std::error_code ec;
    // equivalent compares the directories themselves, so another spelling of the same path still
    // matches; an error while comparing counts as no match.
    return folder && fs::equivalent(file.parent_path(), *folder, ec) && file.filename().string().starts_with("shot-");
}

struct Recognised {
    std::string path;
    bool screen = false;  // boxes are screen pixels (else pixels of the picture)
    std::vector<platform::TextLine> lines;
};

// For a capture, `region` and the returned boxes are in screen pixels; for another picture both
// are in that picture's pixels.
std::expected<Recognised, std::string> recognise(const std::string& path, std::optional<ScreenRect> region) {
    Recognised out{path};
    if (out.path.empty()) {
        auto shot = screen_capture();
        if (!shot) return std::unexpected(shot.error());
        out.path = (*shot)["path"].get<std::string>();
    }
    auto file = platform::utf8_path(out.path);
    std::error_code ec;
    auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) return std::unexpected(std::string("图片不存在"));
    ScreenRect origin;
    // Tests `path`, not out.path, which is filled by now: a capture taken just above counts as the
    // screen without a look at its folder.
    if (path.empty() || is_capture(file)) {
        auto screen = platform::virtual_screen();
        if (!screen) return std::unexpected(wire_error(screen.error()));
        origin = *screen;
        out.screen = true;
    }
    // The recogniser works in picture pixels, so the origin is subtracted here and added back to
    // each box below. With a virtual screen starting at x = -1920, a region at -1900 is read at
    // 20, and a box found at 20 is reported at -1900.
    if (region) region = ScreenRect{region->x - origin.x, region->y - origin.y, region->w, region->h};
    auto lines = platform::recognise_boxes(file, region);
    if (!lines) return ocr_failed(lines.error());
    if (lines->size() > kMaxTextLines) lines->resize(kMaxTextLines);
    for (auto& line : *lines) {
        if (line.words.size() > kMaxWordsPerLine) line.words.resize(kMaxWordsPerLine);
        line.line.rect.x += origin.x;
        line.line.rect.y += origin.y;
        for (auto& word : line.words) {
            word.rect.x += origin.x;
            word.rect.y += origin.y;
        }
    }
    out.lines = std::move(*lines);
    return out;
}

Json box_json(const platform::TextBox& box) {
    Json j = rect_json(box.rect);
    j["text"] = clip_utf8(box.text, kMaxNameBytes * 4);
    return j;
}

}  // namespace

// The joined `text` holds the kept lines at full length, while the text of each box is clipped at
// 640 bytes.
Result screen_ocr_boxes(const std::string& path, std::optional<ScreenRect> region) {
    auto recognised = recognise(path, region);
    if (!recognised) return std::unexpected(recognised.error());
    Json lines = Json::array();
    std::string text;
    for (const auto& line : recognised->lines) {
        Json l = box_json(line.line);
        l["words"] = Json::array();
        for (const auto& word : line.words) l["words"].push_back(box_json(word));
        lines.push_back(std::move(l));
        text += (text.empty() ? "" : "\n") + line.line.text;
    }
    return Json{{"path", recognised->path}, {"screen", recognised->screen}, {"text", text}, {"lines", lines}};
}

Result screen_elements(const std::string& window) {
    auto listed = platform::list_window_elements(window, kMaxElements);
    // No such window ends the call, since reading the whole screen instead would list text of
    // other programs.
    if (!listed && listed.error().fault == Fault::Empty)
        return std::unexpected(window.empty() ? std::string("没有找到前台窗口（可传 window 指定窗口标题）")
                                              : "没有找到窗口：" + window);
    // No accessibility tree at all (no bus, no library) is one more window without elements.
    if (!listed && listed.error().fault == Fault::NoDisplay) return std::unexpected(wire_error(listed.error()));
    // Faults still left become a blank window, whose empty element list leads into recognition
    // below.
    platform::UiWindow found = listed ? std::move(*listed) : platform::UiWindow{};

    std::string source = "accessibility";
    std::vector<Listed> items;
    if (found.elements.empty()) {
        // Many programs draw their own controls and describe none of them; their text on
        // the screen is what is left to aim at.
        std::optional<ScreenRect> region;
        // Without a rectangle the region stays unset and the whole screen is read.
        if (!found.rect.empty()) region = found.rect;
        auto recognised = recognise("", region);
        if (!recognised) return std::unexpected(recognised.error());
        source = "ocr";
        for (const auto& line : recognised->lines) {
            // Recognition may return up to 400 lines but a listing holds 200, so the rest is
            // dropped and reported as truncated.
            if (items.size() >= kMaxElements) {
                found.truncated = true;
                break;
            }
            items.push_back({"", "text", clip_utf8(line.line.text, kMaxNameBytes), line.line.rect});
        }
    } else {
        // Only the names are moved out. The states stay in found.elements and are read further
        // down by the same index, so both lists must keep the same order and length.
        for (auto& e : found.elements)
            items.push_back({"", e.role, clip_utf8(std::move(e.name), kMaxNameBytes), e.rect});
    }

    Json elements = Json::array();
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].id = "e" + std::to_string(i + 1);
        Json e = rect_json(items[i].rect);
        e["id"] = items[i].id;
        e["role"] = items[i].role;
        e["name"] = items[i].name;
        e["states"] = Json::array();
        if (source == "accessibility")
            for (const auto& s : found.elements[i].states) e["states"].push_back(s);
        elements.push_back(std::move(e));
    }
    {
        // Replaced only after everything that can be refused has succeeded: a failed listing
        // leaves the earlier ids usable.
        auto& l = listing();
        std::lock_guard lock(l.lock);
        l.items = std::move(items);
    }
    Json w = rect_json(found.rect);
    w["title"] = found.title;
    w["pid"] = found.pid;
    return Json{{"window", w}, {"source", source}, {"elements", elements}, {"truncated", found.truncated}};
}

Result input_click_element(const std::string& id, bool double_click) {
    // A copy, so that the lock is released before the click and a new listing cannot change the
    // target halfway.
    Listed target;
    {
        auto& l = listing();
        std::lock_guard lock(l.lock);
        auto it = std::find_if(l.items.begin(), l.items.end(), [&](const Listed& e) { return e.id == id; });
        // Also the answer before the first listing, when there are no items at all.
        if (it == l.items.end())
            return std::unexpected("没有这个元素：" + clip_utf8(id, 40) + "（请先用 screen.elements 重新列出）");
        target = *it;
    }
    int x = target.rect.centre_x(), y = target.rect.centre_y();
    auto clicked = input_click(x, y, double_click);
    if (!clicked) return std::unexpected(clicked.error());
    return Json{{"id", target.id}, {"role", target.role}, {"name", target.name}, {"x", x}, {"y", y}};
}

}  // namespace qv::tools
