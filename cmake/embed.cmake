# Writes an assembler file holding every embedded file and a table
# { const char* path; const unsigned char* data; uint64_t size; } named qv_assets.
file(GLOB_RECURSE dist_files RELATIVE ${DIST} ${DIST}/*)
list(SORT dist_files)
set(entries)
foreach(f ${dist_files})
  if(NOT f MATCHES "(^|/)\\.")
    list(APPEND entries "/${f}|${DIST}/${f}")
  endif()
endforeach()
list(APPEND entries "/__quvera/shell-client.js|${SRC}/host/webview/shell/shell_client.js")
if(EXISTS ${SRC}/mobile/index.html)
  list(APPEND entries "/__quvera/mobile.html|${SRC}/mobile/index.html")
endif()

set(table "")
set(blobs "")
set(names "")
set(i 0)
foreach(e ${entries})
  string(REPLACE "|" ";" parts "${e}")
  list(GET parts 0 url)
  list(GET parts 1 path)
  string(APPEND table "  .quad qv_name_${i}, qv_data_${i}, qv_data_${i}_end - qv_data_${i}\n")
  string(APPEND names "qv_name_${i}: .asciz \"${url}\"\n")
  string(APPEND blobs ".balign 16\nqv_data_${i}: .incbin \"${path}\"\nqv_data_${i}_end:\n  .byte 0\n")
  math(EXPR i "${i} + 1")
endforeach()

# PE objects (Windows) know neither ELF's relocation-read-only section nor its stack note.
if(PE)
  set(table_section ".data")
  set(blob_section ".rdata,\"dr\"")
  set(tail "")
else()
  set(table_section ".data.rel.ro,\"aw\"")
  set(blob_section ".rodata")
  set(tail "  .section .note.GNU-stack,\"\",@progbits\n")
endif()
file(WRITE ${OUT}.tmp "\
  .section ${table_section}\n\
  .balign 8\n\
  .global qv_assets\n\
qv_assets:\n${table}\
  .global qv_asset_count\n\
qv_asset_count:\n  .quad ${i}\n\
  .section ${blob_section}\n${names}${blobs}${tail}")
file(RENAME ${OUT}.tmp ${OUT})
