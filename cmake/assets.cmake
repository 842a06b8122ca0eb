# The Page's build output, the mobile page and the shell client are assembled into the
# binary with .incbin, so nothing of the Page is read from disk at run time.
set(QV_PAGE_DIST ${CMAKE_SOURCE_DIR}/page/dist)
set(QV_ASSETS_S ${CMAKE_BINARY_DIR}/assets/assets.S)
set(QV_ASSET_DEPS ${QV_PAGE_DIST}/index.html ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    ${CMAKE_SOURCE_DIR}/host/webview/shell/shell_client.js)
if(EXISTS ${CMAKE_SOURCE_DIR}/mobile/index.html)
  list(APPEND QV_ASSET_DEPS ${CMAKE_SOURCE_DIR}/mobile/index.html)
endif()
add_custom_command(
  OUTPUT ${QV_ASSETS_S}
  COMMAND ${CMAKE_COMMAND} -DDIST=${QV_PAGE_DIST} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${QV_ASSETS_S} -DPE=${WIN32}
          -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
  DEPENDS ${QV_ASSET_DEPS}
  COMMENT "Embedding the Page")
set(QV_ASSET_SOURCES ${QV_ASSETS_S})
