#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/json.h"

// The Page's durable records under the app data folder `dir`: the memory round log,
// the manual memory list, the schedules, one run-event file per run and kept copies. Content is never interpreted.
namespace qv::stores {

Result memory_append(const std::filesystem::path& dir, std::string_view line);
Result memory_load(const std::filesystem::path& dir, uint64_t max_lines);
// "[]" when no list was ever saved; a list that is there but unreadable is an error.
Result memory_manual_load(const std::filesystem::path& dir);
Result memory_manual_save(const std::filesystem::path& dir, std::string_view json);

// The Page's schedules, one JSON text kept whole: "[]" when none were ever saved.
Result schedules_load(const std::filesystem::path& dir);
Result schedules_save(const std::filesystem::path& dir, std::string_view json);

// Keeps a copy of something the Page is about to overwrite as backups/<name>, never over an
// earlier copy ("name-2.ext", ...). Answers the path written.
bool valid_backup_name(std::string_view name);
Result backup_save(const std::filesystem::path& dir, std::string_view name, std::string_view text);

// A run id names a file, so one that could leave runs/ is refused.
bool valid_run_id(std::string_view id);
Result run_events_append(const std::filesystem::path& dir, const std::string& run_id, std::string_view event);
Result run_events_load(const std::filesystem::path& dir, const std::string& run_id);

}  // namespace qv::stores
