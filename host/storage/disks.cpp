/*
 * Turns raw disk figures into DiskRecord values in units of 2^30 bytes, from the platform query or
 * from printed text, and works on the resulting lists. query_fixed_disks keeps the platform's
 * order, which matters because choose_disk breaks ties by position. choose_disk returns an index,
 * so it is valid only for the list it was given.
 */
#include "storage/disks.h"

#include <charconv>

#include "bridge/errors.h"
#include "platform/disks.h"
#include "storage/utf8.h"

namespace qv {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// An unsigned decimal with an optional "+"; anything else, or an overflow, reads as 0.
uint64_t read_count(std::string_view field) {
    field = trim(field);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character it can't use, so comparing `end` with the end of the
    // field rejects "12x". It takes no sign for an unsigned value, so "-5" and the second plus of
    // "++5" also give 0.
    if (field.empty() || ec != std::errc() || end != field.data() + field.size()) return 0;
    return value;
}

}  // namespace

std::expected<std::vector<DiskRecord>, std::string> query_fixed_disks() {
    auto disks = platform::fixed_disks();
    if (!disks) return std::unexpected(wire_error(disks.error()));
    std::vector<DiskRecord> out;
    out.reserve(disks->size());
    for (const auto& d : *disks)
        out.push_back({utf8_lossy(d.letter), double(d.free_bytes) / kGiB, double(d.total_bytes) / kGiB});
    return out;
}

Json disks_json(const std::vector<DiskRecord>& disks) {
    Json out = Json::array();
    for (const auto& d : disks) {
        Json record = Json::object();
        record["letter"] = d.letter;
        record["free_gb"] = d.free_gb;
        record["total_gb"] = d.total_gb;
        out.push_back(std::move(record));
    }
    return out;
}

std::optional<size_t> choose_disk(const std::vector<DiskRecord>& disks) {
    std::optional<size_t> best;
    for (size_t i = 0; i < disks.size(); ++i) {
        // The 2.0 bound is strict, so a disk with exactly 2.0 is passed over. Using >= lets a
        // later equal disk replace the earlier one: {80, 20, 80, 3} gives index 2.
        if (disks[i].free_gb > 2.0 && (!best || disks[i].free_gb >= disks[*best].free_gb)) best = i;
    }
    return best;
}

std::vector<DiskRecord> parse_disk_lines(std::string_view output) {
    std::vector<DiskRecord> out;
    while (!output.empty()) {
        size_t nl = output.find('\n');
        std::string_view line = output.substr(0, nl);
        // A last line without a newline consumes the rest, which ends the loop.
        output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        size_t a = line.find('|');
        // When there is no first bar, b takes npos as well, because a + 1 would wrap to 0.
        size_t b = a == std::string_view::npos ? a : line.find('|', a + 1);
        // Exactly two bars are required; other lines are dropped without an error.
        if (b == std::string_view::npos || line.find('|', b + 1) != std::string_view::npos) continue;
        std::string_view letter = line.substr(0, a);
        while (!letter.empty() && letter.back() == '\\') letter.remove_suffix(1);
        out.push_back({std::string(letter), double(read_count(line.substr(a + 1, b - a - 1))) / kGiB,
                       double(read_count(line.substr(b + 1))) / kGiB});
    }
    return out;
}

}  // namespace qv
