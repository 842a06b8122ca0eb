/*
 * Binds the file commands to the functions that carry them out. A handler pulls typed arguments
 * out of Args, leaves App unused and passes them to one function of the fs module, whose answer
 * goes back unchanged. The real-path handler differs: it asks the platform layer directly and
 * turns the error into text itself. The names resolve only once register_fs_commands has filled
 * the table.
 */
#include "bridge/dispatcher.h"
#include "bridge/domains.h"
#include "bridge/errors.h"
#include "fs/info.h"
#include "fs/read.h"
#include "fs/search.h"
#include "fs/write.h"
#include "platform/real_path.h"
#include "platform/files.h"

namespace qv {
namespace {

Result fs_read(const Args& args, App&) { return read_text(args.path("path"), args.u64("maxBytes")); }
Result fs_write(const Args& args, App&) { return write_text(args.path("path"), args.str("content")); }
Result fs_list(const Args& args, App&) { return list_entries(args.path("dir")); }
// stat_record answers plain Json, as search_files and meta_records do, so a missing path shows in
// the data and not as an error.
Result fs_stat(const Args& args, App&) { return stat_record(args.path("path")); }
Result fs_search(const Args& args, App&) { return search_files(args.str("dir"), args.str("query"), args.u64("limit")); }
Result file_meta(const Args& args, App&) { return meta_records(args.str_list("paths")); }
Result copy_file(const Args& args, App&) { return copy_to(args.path("src"), args.path("dst")); }
Result read_file_b64(const Args& args, App&) { return read_base64(args.path("path")); }
// Where a write would really land, so the Page's sandbox judges the folder reached, not the text.
Result fs_real_path(const Args& args, App&) {
    auto real = platform::real_path(args.path("path"));
    if (!real) return std::unexpected(wire_error(real.error()));
    return Json(real->string());
}

}  // namespace

void register_fs_commands(CommandTable& table) {
    table.add("fs_read", fs_read);
    table.add("fs_write", fs_write);
    table.add("fs_list", fs_list);
    table.add("fs_stat", fs_stat);
    table.add("fs_search", fs_search);
    table.add("file_meta", file_meta);
    table.add("copy_file", copy_file);
    table.add("read_file_b64", read_file_b64);
    table.add("fs_real_path", fs_real_path);
}

}  // namespace qv
