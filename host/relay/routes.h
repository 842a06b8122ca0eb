#pragma once
#include <string>
#include <string_view>

#include "relay/inbox.h"
#include "relay/pairing.h"
#include "relay/request.h"

namespace qv::relay {

// The whole answer (status line, the five fixed headers, body) the relay sends.
std::string http_response(std::string_view status, std::string_view content_type, std::string_view body);

// What the relay serves: the mobile page, a health answer and the task drop-off.
class Routes {
public:
    Routes(TaskInbox& inbox, const PairingKey& pairing, std::string_view mobile_page)
        : m_inbox(inbox), m_pairing(pairing), m_page(mobile_page) {}

    std::string answer(const RequestHead& head, std::string body) const;

private:
    TaskInbox& m_inbox;
    const PairingKey& m_pairing;
    std::string_view m_page;
};

}  // namespace qv::relay
