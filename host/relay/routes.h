#pragma once
#include <string>
#include <string_view>

#include "relay/approvals.h"
#include "relay/inbox.h"
#include "relay/pairing.h"
#include "relay/request.h"

namespace qv::relay {

// The whole answer (status line, the five fixed headers, body) the relay sends.
std::string http_response(std::string_view status, std::string_view content_type, std::string_view body);

// What the relay serves: the mobile page, a health answer, the task drop-off and the
// permission requests a paired phone may answer.
class Routes {
public:
    Routes(TaskInbox& inbox, ApprovalBoard& approvals, const PairingKey& pairing, std::string_view mobile_page)
        : m_inbox(inbox), m_approvals(approvals), m_pairing(pairing), m_page(mobile_page) {}

    std::string answer(const RequestHead& head, std::string body) const;

private:
    std::string decide(const std::string& body) const;

    TaskInbox& m_inbox;
    ApprovalBoard& m_approvals;
    const PairingKey& m_pairing;
    std::string_view m_page;
};

}  // namespace qv::relay
