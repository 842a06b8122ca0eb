#include "tools/desktop.h"

#include <filesystem>
#include <thread>

#include "bridge/errors.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/ocr.h"
#include "platform/screen.h"
#include "platform/system_info.h"
#include "platform/window_list.h"
#include "tools/sendkeys.h"

namespace qv::tools {
namespace {
namespace fs = std::filesystem;
using platform::Fault;

// Order matters: the Refused cases that name a call must stand before the general Refused line
// near the end, which would otherwise report them as a failure to save.
std::unexpected<std::string> capture_failed(const platform::Error& error) {
    if (error.fault == Fault::Refused && error.call == "open")
        return std::unexpected("不是文件夹（或是符号链接），拒绝使用：" + error.detail);
    if (error.fault == Fault::Refused && error.call == "owner")
        return std::unexpected("文件夹属于其他用户，拒绝使用：" + error.detail);
    if (error.fault == Fault::Refused && error.call == "XGetWindowAttributes")
        return std::unexpected(std::string("无法读取屏幕大小"));
    if (error.fault == Fault::TooLarge) return std::unexpected(std::string("屏幕尺寸无效"));
    if (error.fault == Fault::Refused && (error.call == "XGetImage" || error.call == "BitBlt"))
        return std::unexpected(std::string("截屏失败：无法读取屏幕内容"));
    if (error.fault == Fault::System) return std::unexpected("截屏保存失败：" + wire_error(error));
    if (error.fault == Fault::Refused) return std::unexpected("截屏保存失败：" + error.detail);
    return std::unexpected(wire_error(error));
}

std::unexpected<std::string> input_failed(const platform::Error& error) {
    // Must precede the general Unsupported line, which blames a character that has no key on the
    // keyboard.
    if (error.fault == Fault::Unsupported && error.call == "XTest")
        return std::unexpected(std::string("X 显示不支持 XTest 扩展"));
    if (error.fault == Fault::Unsupported) return std::unexpected(std::string("键盘上没有可用于该字符的按键"));
    if (error.fault == Fault::Refused && error.call == "XTestFakeKeyEvent")
        return std::unexpected(std::string("X 显示拒绝了按键事件"));
    if (error.fault == Fault::Refused && error.call == "SendInput")
        return std::unexpected(std::string("Windows 拒绝了输入事件（另一程序以更高权限运行时会这样）"));
    return std::unexpected(wire_error(error));
}

}  // namespace

Result screen_capture() {
    // A screenshot shows whatever is on the screen (mail, passwords): no other local user
    // may read it, or guess where the next one goes.
    auto folder = platform::private_folder("quvera-shots");
    if (!folder) return capture_failed(folder.error());
    auto file = *folder / ("shot-" + std::to_string(platform::unix_time_ms()) + ".png");
    auto size = platform::capture_screen_png(file);
    if (!size) return capture_failed(size.error());
    std::error_code ec;
    auto bytes = fs::file_size(file, ec);
    Json record = Json::object();
    record["path"] = file.string();
    // A size that cannot be read does not spoil the capture: the picture is there, so 0 is
    // reported instead of an error.
    record["size"] = ec ? uint64_t(0) : uint64_t(bytes);
    record["screen"] = std::to_string(size->width) + " x " + std::to_string(size->height);
    return record;
}

Result screen_ocr(const std::string& path) {
    std::error_code ec;
    auto file = platform::utf8_path(path);
    auto status = fs::status(file, ec);
    if (ec || !fs::exists(status)) return std::unexpected(std::string("图片不存在"));
    auto text = platform::recognise_text(file);
    if (text) return *text;
    // Without language data the answer is a sentence, not a failure: the agent reads it.
    if (text.error().fault == Fault::NoData) return std::string("（未安装可用的 OCR 语言包）");
    if (text.error().fault == Fault::TooLarge) return std::unexpected(std::string("图片过大，无法识别"));
    if (text.error().fault == Fault::NotDecodable)
        return std::unexpected(std::string("无法解码图片（不是支持的图片格式）"));
    // The recogniser itself could not run (on Windows: PowerShell missing or failing).
    return std::unexpected("文字识别失败：" + wire_error(text.error()));
}

Result input_click(int x, int y, bool double_click) {
    using namespace std::chrono_literals;
    if (auto moved = platform::move_pointer(x, y); !moved) return input_failed(moved.error());
    // The pause stands inside the loop, so a double click waits 60 ms after the move and 60 ms
    // again between the presses. If the second press fails, the answer is an error although the
    // first was sent.
    for (int press = 0; press < (double_click ? 2 : 1); ++press) {
        // Applications see the pointer arrive before the press, and two presses as a double click.
        std::this_thread::sleep_for(60ms);
        if (auto clicked = platform::click_left_button(); !clicked) return input_failed(clicked.error());
    }
    return nullptr;
}

Result input_keys(const std::string& keys) {
    // The limit counts bytes, not characters: 中 takes three in UTF-8, so 666 of them (1998 bytes)
    // pass and 667 (2001) do not.
    if (keys.size() > kMaxKeysBytes) return std::unexpected(std::string("按键序列过长"));
    // The whole string is parsed before the first event is sent, so a mistake near its end leaves
    // nothing half typed.
    auto events = parse_send_keys(keys);
    if (!events) return std::unexpected(events.error());
    auto sent = platform::send_key_events(*events);
    if (!sent) return input_failed(sent.error());
    return nullptr;
}

Result windows_list() {
    auto windows = platform::list_titled_windows();
    if (!windows) return std::unexpected(wire_error(windows.error()));
    Json out = Json::array();
    // A title may itself contain "|", so a reader must split at the first one; the number before
    // it never holds one.
    for (const auto& w : *windows) out.push_back(std::to_string(w.pid) + "|" + w.title);
    return out;
}

Result start_voice_typing() { return std::unexpected(std::string("Linux 上不提供系统语音输入")); }

}  // namespace qv::tools
