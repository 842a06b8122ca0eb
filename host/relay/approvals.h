#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.h"

namespace qv::relay {

// Permission requests a paired phone may answer. The Page puts up each request it wants the
// phone to see and closes it once it is answered anywhere. A phone's decision takes its request
// down in the same step, so only the first answer to a request ever reaches the Page.
class ApprovalBoard {
public:
    // Hands a phone's decision ("allow" or "deny") on to the Page.
    using Emit = std::function<void(const std::string& id, std::string_view decision)>;
    // A phone that cannot reach the desktop must not grow the Host: a few requests wait at
    // most (one per running conversation is the usual case), each of bounded size.
    static constexpr size_t kCapacity = 50;
    static constexpr size_t kMaxRequestBytes = 16 * 1024;
    // How many recent outcomes the phone can still read, so its card can say who answered.
    static constexpr size_t kOutcomesKept = 20;

    explicit ApprovalBoard(Emit emit) : m_emit(std::move(emit)) {}

    // Puts a request up; false when the id is unusable, the request too large or the board full.
    bool post(const std::string& id, const Json& request);
    // The request was answered on the desktop (or its turn ended): the phone can no longer answer it.
    void close(const std::string& id, std::string_view decision, std::string_view by);
    // A Page that starts has no turn waiting: requests left by an earlier one end as refused.
    void close_all();
    // A phone's answer. False when the request is unknown or already answered: nothing changes then.
    bool decide(const std::string& id, std::string_view decision);
    // What the phone reads: the open requests, oldest first, and the recent outcomes.
    Json snapshot() const;

private:
    struct Open {
        std::string id;
        Json request;
    };
    void remember_locked(const std::string& id, std::string_view decision, std::string_view by);

    Emit m_emit;
    mutable std::mutex m_lock;
    std::vector<Open> m_open;
    std::deque<Json> m_outcomes;
};

// Request ids are drawn by the Page; anything else is refused before it is stored or compared.
bool valid_approval_id(std::string_view id);

}  // namespace qv::relay
