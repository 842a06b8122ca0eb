# Host build: one static library per domain folder, one test program per domain,
# and the desktop program that links them all together with the embedded Page.
# The platform layer (host/platform/<system>/) and the window shell are per system.

if(WIN32)
  set(QV_PLATFORM windows)
  # Built from Debian's source package by scripts/windows-deps.sh.
  add_library(qv_sodium STATIC IMPORTED)
  set_target_properties(qv_sodium PROPERTIES IMPORTED_LOCATION ${QV_WINDOWS_DEPS}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${QV_WINDOWS_DEPS}/include INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
  add_library(qv_boost INTERFACE)
  target_include_directories(qv_boost SYSTEM INTERFACE ${QV_WINDOWS_DEPS}/include)
  target_link_libraries(qv_boost INTERFACE ws2_32 mswsock)
  add_library(qv_sqlite STATIC IMPORTED)
  set_target_properties(qv_sqlite PROPERTIES IMPORTED_LOCATION ${QV_WINDOWS_DEPS}/lib/libsqlite3.a
    INTERFACE_INCLUDE_DIRECTORIES ${QV_WINDOWS_DEPS}/include)
  set(QV_SODIUM qv_sodium)
  set(QV_SQLITE qv_sqlite)
  set(QV_BOOST qv_boost)
  set(QV_PLATFORM_LIBS ws2_32 mswsock winhttp advapi32 user32 gdi32 ole32 oleaut32 shell32 shlwapi
    windowscodecs crypt32 bcrypt userenv uuid dwmapi)
  set(QV_PLATFORM_DEFS UNICODE _UNICODE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
else()
  set(QV_PLATFORM linux)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xtst)
  pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
  pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  pkg_check_modules(ATSPI REQUIRED atspi-2)
  find_package(CURL REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
  set(QV_SODIUM PkgConfig::SODIUM)
  set(QV_SQLITE PkgConfig::SQLITE)
  set(QV_BOOST Boost::boost)
  # Text recognition is opened at its first use (its headers only at build time): see ocr.cpp.
  add_library(qv_ocr_headers INTERFACE)
  target_include_directories(qv_ocr_headers INTERFACE ${TESSERACT_INCLUDE_DIRS})
  # The accessibility library likewise (elements.cpp): headers only, opened at first use.
  add_library(qv_atspi_headers INTERFACE)
  target_include_directories(qv_atspi_headers INTERFACE ${ATSPI_INCLUDE_DIRS})
  set(QV_PLATFORM_LIBS PkgConfig::GTK3 PkgConfig::LIBSECRET PkgConfig::X11LIBS PkgConfig::PNG
    qv_ocr_headers qv_atspi_headers ${CMAKE_DL_LIBS} CURL::libcurl)
  set(QV_PLATFORM_DEFS)
endif()

set(QV_HOST_DIR ${CMAKE_SOURCE_DIR}/host)

function(qv_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(qv_tests out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix_test\\.cpp$")
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

set(QV_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Core: application object, bridge, and the platform layer.
qv_sources(core_srcs ${QV_HOST_DIR}/app)
qv_sources(bridge_srcs ${QV_HOST_DIR}/bridge)
qv_sources(platform_shared_srcs ${QV_HOST_DIR}/platform)
qv_sources(platform_srcs ${QV_HOST_DIR}/platform/${QV_PLATFORM})
add_library(qv_core STATIC ${core_srcs} ${bridge_srcs} ${platform_shared_srcs} ${platform_srcs})
target_include_directories(qv_core PUBLIC ${QV_HOST_DIR})
target_compile_options(qv_core PRIVATE ${QV_WARNINGS})
target_compile_definitions(qv_core PUBLIC QUVERA_VERSION="${PROJECT_VERSION}" ${QV_PLATFORM_DEFS})
target_link_libraries(qv_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads ${QV_SODIUM} ${QV_PLATFORM_LIBS})

# Domains: each folder registers its own commands through register_<domain>_commands().
set(QV_DOMAINS storage fs shell stores system tools preview relay history)
set(QV_DOMAIN_LIBS)
foreach(domain ${QV_DOMAINS})
  qv_sources(srcs ${QV_HOST_DIR}/${domain})
  add_library(qv_${domain} STATIC ${srcs})
  target_link_libraries(qv_${domain} PUBLIC qv_core)
  target_compile_options(qv_${domain} PRIVATE ${QV_WARNINGS})
  list(APPEND QV_DOMAIN_LIBS qv_${domain})
endforeach()
# Every domain may use the data folder and working root of storage.
foreach(domain ${QV_DOMAINS})
  if(NOT domain STREQUAL "storage")
    target_link_libraries(qv_${domain} PUBLIC qv_storage)
  endif()
endforeach()

# The conversation history is kept in SQLite.
target_link_libraries(qv_history PUBLIC ${QV_SQLITE})

# Web-view shells: browser mode (Beast) and the system's window (GTK, or WebView2 on Windows).
qv_sources(webview_srcs ${QV_HOST_DIR}/webview)
qv_sources(serve_srcs ${QV_HOST_DIR}/webview/serve)
qv_sources(updater_srcs ${QV_HOST_DIR}/webview/updater)
if(WIN32)
  set(QV_WINDOW_DIR webview/webview2)
else()
  set(QV_WINDOW_DIR webview/gtk)
endif()
qv_sources(window_srcs ${QV_HOST_DIR}/${QV_WINDOW_DIR})
add_library(qv_webview STATIC ${webview_srcs} ${serve_srcs} ${window_srcs} ${updater_srcs})
set(QUVERA_VENDOR_URL "http://127.0.0.1:32120" CACHE STRING "vendor service address the updater asks")
set_source_files_properties(${QV_HOST_DIR}/webview/updater/updater_service.cpp PROPERTIES COMPILE_DEFINITIONS
  "QUVERA_VENDOR_URL=\"${QUVERA_VENDOR_URL}\"")
target_link_libraries(qv_webview PUBLIC qv_core ${QV_DOMAIN_LIBS} ${QV_BOOST})
if(WIN32)
  # The WebView2 SDK's header (scripts/windows-deps.sh); its loader DLL is loaded at run time
  # from beside the program, so it is copied there.
  target_include_directories(qv_webview SYSTEM PRIVATE ${QV_WINDOWS_DEPS}/webview2/include)
  file(COPY ${QV_WINDOWS_DEPS}/webview2/WebView2Loader.dll DESTINATION ${CMAKE_BINARY_DIR}/bin)
else()
  target_link_libraries(qv_webview PUBLIC PkgConfig::WEBKIT PkgConfig::APPINDICATOR)
endif()
target_compile_options(qv_webview PRIVATE ${QV_WARNINGS})

# The Page (built by Vite into page/dist) and the mobile page, compiled into the binary.
include(cmake/assets.cmake)

add_executable(quvera ${QV_HOST_DIR}/main.cpp ${QV_ASSET_SOURCES})
target_link_libraries(quvera PRIVATE qv_webview)
if(WIN32)
  # A window program (no console window at start; diagnostics go to the log file) with its
  # icon, version information and manifest.
  enable_language(RC)
  set(QV_RESOURCES ${QV_HOST_DIR}/webview/webview2/resources)
  set(QV_VERSION_QUAD ${PROJECT_VERSION}.0)
  set(QV_ICON ${CMAKE_SOURCE_DIR}/page/public/favicon.ico)
  set(QV_MANIFEST ${CMAKE_BINARY_DIR}/resources/quvera.manifest)
  configure_file(${QV_RESOURCES}/quvera.manifest ${QV_MANIFEST} @ONLY)
  configure_file(${QV_RESOURCES}/quvera.rc.in ${CMAKE_BINARY_DIR}/resources/quvera.rc @ONLY)
  target_sources(quvera PRIVATE ${CMAKE_BINARY_DIR}/resources/quvera.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/resources/quvera.rc PROPERTIES OBJECT_DEPENDS "${QV_MANIFEST};${QV_ICON}")
  set_target_properties(quvera PROPERTIES WIN32_EXECUTABLE TRUE)
endif()
target_compile_options(quvera PRIVATE ${QV_WARNINGS})
# The minisign public key updates must be signed with (deployment setting: the base64 text of the
# public key file; empty turns updates off).
set(QUVERA_UPDATER_PUBKEY "" CACHE STRING "minisign public key of update packages")
target_compile_definitions(quvera PRIVATE "QUVERA_UPDATER_PUBKEY=\"${QUVERA_UPDATER_PUBKEY}\"")

# The Windows installer (NSIS), made with every build: the program as it ships (stripped) beside
# the WebView2 loader, in $(WINDOWS_DIR)/quvera-setup.exe.
if(WIN32)
  find_program(QV_MAKENSIS makensis REQUIRED)
  set(QV_SHIP_DIR ${CMAKE_BINARY_DIR}/ship)
  set(QV_SIGN ${CMAKE_SOURCE_DIR}/scripts/windows-sign.sh)
  set(QV_INSTALLER ${CMAKE_BINARY_DIR}/quvera-setup.exe)
  add_custom_command(OUTPUT ${QV_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_SHIP_DIR}
    COMMAND ${CMAKE_STRIP} -o ${QV_SHIP_DIR}/quvera.exe $<TARGET_FILE:quvera>
    # Signed when a certificate is configured (scripts/windows-sign.sh); makensis signs the
    # uninstaller and the installer through the same script.
    COMMAND ${QV_SIGN} ${QV_SHIP_DIR}/quvera.exe
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QV_WINDOWS_DEPS}/webview2/WebView2Loader.dll ${QV_SHIP_DIR}/
    COMMAND ${QV_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM_DIR=${QV_SHIP_DIR} -DOUTFILE=${QV_INSTALLER}
            -DSIGN=${QV_SIGN}
            -DICON=${CMAKE_SOURCE_DIR}/page/public/favicon.ico ${CMAKE_SOURCE_DIR}/scripts/windows-installer.nsi
    DEPENDS quvera ${CMAKE_SOURCE_DIR}/scripts/windows-installer.nsi ${QV_SIGN} ${QV_WINDOWS_DEPS}/webview2/WebView2Loader.dll
    COMMENT "Windows installer")
  add_custom_target(installer ALL DEPENDS ${QV_INSTALLER})
endif()

# Release tools and the update tests' packages are made on the build machine. The Windows build
# signs its update test package with the Linux build's signing tool, when it is given one.
set(QUVERA_UPDATE_SIGNER "" CACHE FILEPATH "quvera-sign of the Linux build, for the Windows update test package")
if(NOT WIN32)
# Prints the command catalogue, for the Page's copy of it.
add_executable(quvera-catalogue ${QV_HOST_DIR}/bridge/print/quvera_catalogue.cpp)
target_link_libraries(quvera-catalogue PRIVATE qv_core)
target_compile_options(quvera-catalogue PRIVATE ${QV_WARNINGS})

# Signing tool for update packages.
add_executable(quvera-sign ${QV_HOST_DIR}/webview/updater/sign/quvera_sign.cpp ${QV_HOST_DIR}/webview/updater/minisign.cpp)
target_include_directories(quvera-sign PRIVATE ${QV_HOST_DIR})
target_link_libraries(quvera-sign PRIVATE ${QV_SODIUM} nlohmann_json::nlohmann_json)
target_compile_options(quvera-sign PRIVATE ${QV_WARNINGS})
set(QV_SIGNER $<TARGET_FILE:quvera-sign>)
set(QV_SIGNER_DEPENDS quvera-sign)
elseif(QUVERA_UPDATE_SIGNER)
set(QV_SIGNER ${QUVERA_UPDATE_SIGNER})
set(QV_SIGNER_DEPENDS ${QUVERA_UPDATE_SIGNER})
endif()

if(QV_SIGNER)
# A signed update for the update tests (target update-package): a key made for this build tree,
# the current program built to trust it, and the next version of that program signed with it.
set(QV_UPDATE_DIR ${CMAKE_BINARY_DIR}/update-test)
math(EXPR QV_NEXT_PATCH "${PROJECT_VERSION_PATCH} + 1")
set(QV_NEXT_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${QV_NEXT_PATCH}")
add_custom_command(OUTPUT ${QV_UPDATE_DIR}/update_key.h ${QV_UPDATE_DIR}/update.key
  COMMAND ${QV_SIGNER} keygen ${QV_UPDATE_DIR}
  DEPENDS ${QV_SIGNER_DEPENDS}
  COMMENT "Update signing key for the tests")
foreach(kind current next)
  add_executable(quvera-update-${kind} EXCLUDE_FROM_ALL ${QV_HOST_DIR}/main.cpp ${QV_ASSET_SOURCES} ${QV_UPDATE_DIR}/update_key.h)
  target_link_libraries(quvera-update-${kind} PRIVATE qv_webview)
  target_compile_options(quvera-update-${kind} PRIVATE ${QV_WARNINGS})
  target_compile_definitions(quvera-update-${kind} PRIVATE "QUVERA_UPDATER_KEY_HEADER=\"${QV_UPDATE_DIR}/update_key.h\"")
  set_target_properties(quvera-update-${kind} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QV_UPDATE_DIR})
  if(WIN32)
    target_sources(quvera-update-${kind} PRIVATE ${CMAKE_BINARY_DIR}/resources/quvera.rc)
    set_target_properties(quvera-update-${kind} PROPERTIES WIN32_EXECUTABLE TRUE)
  endif()
endforeach()
target_compile_definitions(quvera-update-next PRIVATE "QUVERA_PROGRAM_VERSION=\"${QV_NEXT_VERSION}\"")
set(QV_NEXT_STRIPPED ${QV_UPDATE_DIR}/next.stripped${CMAKE_EXECUTABLE_SUFFIX})
add_custom_command(OUTPUT ${QV_UPDATE_DIR}/updates/latest.json
  COMMAND ${CMAKE_STRIP} -o ${QV_NEXT_STRIPPED} $<TARGET_FILE:quvera-update-next>
  COMMAND ${QV_SIGNER} package --key ${QV_UPDATE_DIR}/update.key --program ${QV_NEXT_STRIPPED}
          --version ${QV_NEXT_VERSION} --out ${QV_UPDATE_DIR}/updates --notes "修复与改进"
          --platform $<IF:$<BOOL:${WIN32}>,windows-x86_64,linux-x86_64>
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QV_NEXT_STRIPPED}
  DEPENDS quvera-update-next ${QV_SIGNER_DEPENDS} ${QV_UPDATE_DIR}/update.key
  COMMENT "Signed update package ${QV_NEXT_VERSION}")
add_custom_target(update-package DEPENDS ${QV_UPDATE_DIR}/updates/latest.json quvera-update-current)
endif()

if(QV_TESTS)
# Helpers every test program may use: temporary folders, file checks, a loopback HTTP server.
qv_sources(testing_srcs ${QV_HOST_DIR}/testing)
if(WIN32)
  list(FILTER testing_srcs EXCLUDE REGEX "/file_size_limit\\.cpp$")
endif()
add_library(qv_testing STATIC ${testing_srcs})
target_include_directories(qv_testing PUBLIC ${QV_HOST_DIR})
target_link_libraries(qv_testing PUBLIC qv_core)
target_compile_definitions(qv_testing PRIVATE ${QV_PLATFORM_DEFS})
if(WIN32)
  target_link_libraries(qv_testing PUBLIC Threads::Threads PRIVATE qv_boost)
else()
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(qv_testing PUBLIC Threads::Threads PRIVATE PkgConfig::HTTPLIB)
endif()
target_compile_options(qv_testing PRIVATE ${QV_WARNINGS})

# Tests: one program per folder that has *_test.cpp files.
if(WIN32)
  # Under Wine: what does not depend on the system, and the Windows platform layer.
  set(QV_TEST_DIRS app bridge platform/windows storage stores fs preview history webview webview/serve webview/updater
    webview/webview2)
else()
  set(QV_TEST_DIRS app bridge platform/linux ${QV_DOMAINS} webview webview/serve webview/gtk webview/updater)
endif()
foreach(dir ${QV_TEST_DIRS})
  qv_tests(tsrcs ${QV_HOST_DIR}/${dir})
  if(tsrcs)
    string(REPLACE "/" "_" tname ${dir})
    add_executable(test_${tname} ${tsrcs})
    if(dir IN_LIST QV_DOMAINS)
      set(tlib qv_${dir})
    elseif(dir MATCHES "^webview")
      set(tlib qv_webview)
    else()
      set(tlib qv_core)
    endif()
    target_link_libraries(test_${tname} PRIVATE ${tlib} qv_testing GTest::gtest GTest::gtest_main)
    target_compile_options(test_${tname} PRIVATE ${QV_WARNINGS})
    add_test(NAME host_${tname} COMMAND test_${tname})
    set_tests_properties(host_${tname} PROPERTIES TIMEOUT 300)
  endif()
endforeach()
# The Page's copy of the command catalogue, compared with the Host's own (not under Wine, which
# reads no path of the build machine).
if(NOT WIN32)
  target_compile_definitions(test_bridge PRIVATE QV_COMMANDS_JSON="${CMAKE_SOURCE_DIR}/page/src/host/commands.json")
endif()
# The OCR test asks fontconfig whether the font it draws with is installed.
if(NOT WIN32)
  target_link_libraries(test_tools PRIVATE PkgConfig::FONTCONFIG)
endif()
endif()
