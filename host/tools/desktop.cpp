#include "tools/desktop.h"

#include <filesystem>
#include <thread>

#include "platform/input.h"
#include "platform/ocr.h"
#include "platform/screen.h"
#include "platform/system_info.h"
#include "platform/window_list.h"
#include "tools/sendkeys.h"

namespace qv::tools {
namespace {
namespace fs = std::filesystem;
}

Result screen_capture() {
    // A screenshot shows whatever is on the screen (mail, passwords): no other local user
    // may read it, or guess where the next one goes.
    auto folder = platform::private_folder("quvera-shots");
    if (!folder) return std::unexpected(folder.error());
    auto file = *folder / ("shot-" + std::to_string(platform::unix_time_ms()) + ".png");
    auto size = platform::capture_screen_png(file);
    if (!size) return std::unexpected(size.error());
    std::error_code ec;
    auto bytes = fs::file_size(file, ec);
    Json record = Json::object();
    record["path"] = file.string();
    record["size"] = ec ? uint64_t(0) : uint64_t(bytes);
    record["screen"] = std::to_string(size->width) + " x " + std::to_string(size->height);
    return record;
}

Result screen_ocr(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::unexpected(std::string("图片不存在"));
    auto text = platform::recognise_text(path);
    if (text) return *text;
    switch (text.error()) {
        case platform::OcrFailure::NoLanguageData: return std::string("（未安装可用的 OCR 语言包）");
        case platform::OcrFailure::TooLarge: return std::unexpected(std::string("图片过大，无法识别"));
        case platform::OcrFailure::NotAnImage: break;
    }
    return std::unexpected(std::string("无法解码图片（不是支持的图片格式）"));
}

Result input_click(int x, int y, bool double_click) {
    using namespace std::chrono_literals;
    if (auto moved = platform::move_pointer(x, y); !moved) return std::unexpected(moved.error());
    for (int press = 0; press < (double_click ? 2 : 1); ++press) {
        // Applications see the pointer arrive before the press, and two presses as a double click.
        std::this_thread::sleep_for(60ms);
        if (auto clicked = platform::click_left_button(); !clicked) return std::unexpected(clicked.error());
    }
    return nullptr;
}

Result input_keys(const std::string& keys) {
    if (keys.size() > kMaxKeysBytes) return std::unexpected(std::string("按键序列过长"));
    auto events = parse_send_keys(keys);
    if (!events) return std::unexpected(events.error());
    auto sent = platform::send_key_events(*events);
    if (!sent) return std::unexpected(sent.error());
    return nullptr;
}

Result windows_list() {
    auto windows = platform::list_titled_windows();
    if (!windows) return std::unexpected(windows.error());
    Json out = Json::array();
    for (const auto& w : *windows) out.push_back(std::to_string(w.pid) + "|" + w.title);
    return out;
}

Result start_voice_typing() { return std::unexpected(std::string("Linux 上不提供系统语音输入")); }

}  // namespace qv::tools
