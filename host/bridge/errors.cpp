#include "bridge/errors.h"

#include "bridge/json.h"
#include "platform/system_info.h"

namespace qv {

std::string wire_error(const platform::Error& error) {
    using platform::Fault;
    auto with_detail = [&](std::string text) { return error.detail.empty() ? text : text + "：" + error.detail; };
    switch (error.fault) {
        case Fault::System:
            return platform::system_error_text(error.code) + " (os error " + std::to_string(error.code) + ")";
        case Fault::NoDisplay:
            return std::string_view(platform::platform_name()) == "windows"
                       ? "无法访问桌面（当前会话没有可交互的桌面）"
                       : "无法连接 X 显示（DISPLAY 未设置或不可用）";
        case Fault::NoService: return with_detail("所需的系统服务不可用（" + error.call + "）");
        case Fault::TimedOut: return "等待 " + error.call + " 超时";
        case Fault::Unsupported: return with_detail("系统不支持 " + error.call);
        case Fault::Refused: return with_detail(error.call + " 失败");
        case Fault::Empty: return with_detail(error.call + "：没有内容");
        case Fault::NotDecodable: return with_detail(error.call + "：无法解码");
        case Fault::TooLarge: return with_detail(error.call + "：数据过大");
        case Fault::NoData: return with_detail(error.call + "：缺少所需的数据");
    }
    return error.call + " 失败";
}

}  // namespace qv
