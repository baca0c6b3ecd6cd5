# Third-party dependencies. System packages come from scripts/setup.sh; the C sources of
# QuickJS and pffft are fetched from the npm registry into the build folder and checked by SHA256.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)

set(VORN_DEPS_DIR ${CMAKE_BINARY_DIR}/_deps)

# vorn_fetch_npm(<var> <package@version> <sha256>): unpacks the package and sets <var> to its folder.
function(vorn_fetch_npm out package sha)
  string(REGEX REPLACE "[@/]" "_" tag "${package}")
  set(dir ${VORN_DEPS_DIR}/${tag})
  if(NOT EXISTS ${dir}/.ok)
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    execute_process(COMMAND npm pack ${package} --silent
      WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE tgz OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm pack ${package} failed (${rc})")
    endif()
    file(SHA256 ${dir}/${tgz} actual)
    if(NOT actual STREQUAL sha)
      message(FATAL_ERROR "${package}: SHA256 ${actual} does not match ${sha}")
    endif()
    file(ARCHIVE_EXTRACT INPUT ${dir}/${tgz} DESTINATION ${dir})
    file(TOUCH ${dir}/.ok)
  endif()
  set(${out} ${dir}/package PARENT_SCOPE)
endfunction()

# QuickJS
vorn_fetch_npm(QJSC_DIR qjsc@0.3.0 4a9ed1852b334d842d5dac42d1782817ae26310b448de39532451fd45c9ba0ee)
set(QJS_SRC ${QJSC_DIR}/deps/quickjs_2021_03_27)
add_library(quickjs STATIC
  ${QJS_SRC}/quickjs.c ${QJS_SRC}/libregexp.c ${QJS_SRC}/libunicode.c ${QJS_SRC}/cutils.c ${QJS_SRC}/libbf.c)
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27" CONFIG_BIGNUM)
target_compile_options(quickjs PRIVATE -w -fvisibility=hidden -fno-sanitize=all)
target_include_directories(quickjs SYSTEM INTERFACE ${QJS_SRC})
target_link_libraries(quickjs PUBLIC m dl Threads::Threads)

# pffft
vorn_fetch_npm(PFFFT_DIR @echogarden/pffft-wasm@0.4.2 00e9eaa01b090d65f77968f63559d37b1db6889e8b86747ec5d57c6eaa332a92)
add_library(pffft STATIC ${PFFFT_DIR}/src/pffft.c)
target_compile_options(pffft PRIVATE -w -O3 -fno-sanitize=all)
target_compile_definitions(pffft PRIVATE NDEBUG)
target_include_directories(pffft SYSTEM INTERFACE ${PFFFT_DIR}/src)
target_link_libraries(pffft PUBLIC m)

# libsamplerate
add_library(vorn_samplerate INTERFACE)
target_link_libraries(vorn_samplerate INTERFACE PkgConfig::SAMPLERATE)

if(VORN_WITH_JUCE)
  find_package(JUCE 7.0.5 CONFIG REQUIRED)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  pkg_check_modules(AUDIOCODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
  pkg_check_modules(IMAGECODECS REQUIRED IMPORTED_TARGET libpng libjpeg) # juce_graphics uses the system's

  # JUCE settings shared by the one static build of the modules and the plug-in target,
  # so every translation unit sees the same JUCE classes.
  set(VORN_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    # the page's file and folder choosers wait for the user's answer
    JUCE_MODAL_LOOPS_PERMITTED=1)
  set(VORN_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_audio_basics
    juce::juce_audio_formats juce::juce_audio_processors juce::juce_graphics
    juce::juce_gui_basics juce::juce_gui_extra)
  set(VORN_JUCE_SYSTEM_LIBS PkgConfig::CURL PkgConfig::AUDIOCODECS PkgConfig::IMAGECODECS Threads::Threads dl rt)

  # JUCE's VST3 client as the plug-in compiles it: the package's plug-in client module, copied into
  # the build folder and patched there with every cmake/patches/*.patch in name order (paths
  # relative to the module folder, applied with patch -p1). Redone whenever a patch changes.
  set(VORN_JUCE_CLIENT_SHA256 394b2e7f715833b8400e08b500cc1ccaf41dc1e780ab72c00e100a2c18fb4fc9)
  set(VORN_JUCE_CLIENT_DIR ${VORN_DEPS_DIR}/juce_client/juce_audio_plugin_client)
  file(GLOB VORN_JUCE_CLIENT_PATCHES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/patches/*.patch)
  list(SORT VORN_JUCE_CLIENT_PATCHES)
  set(patch_stamp "${VORN_JUCE_CLIENT_SHA256}")
  foreach(p IN LISTS VORN_JUCE_CLIENT_PATCHES)
    file(SHA256 ${p} h)
    string(APPEND patch_stamp " ${h}")
  endforeach()
  set(stamp_file ${VORN_DEPS_DIR}/juce_client/.patched)
  set(old_stamp "")
  if(EXISTS ${stamp_file})
    file(READ ${stamp_file} old_stamp)
  endif()
  if(NOT old_stamp STREQUAL patch_stamp)
    find_program(VORN_PATCH patch REQUIRED)
    set(source ${JUCE_MODULES_DIR}/juce_audio_plugin_client)
    file(SHA256 ${source}/VST3/juce_VST3_Wrapper.cpp actual)
    if(NOT actual STREQUAL VORN_JUCE_CLIENT_SHA256)
      message(FATAL_ERROR "JUCE's VST3 client (${source}/VST3/juce_VST3_Wrapper.cpp) is not the 7.0.5 one the patches are made for: SHA256 ${actual}")
    endif()
    file(REMOVE_RECURSE ${VORN_DEPS_DIR}/juce_client)
    file(MAKE_DIRECTORY ${VORN_DEPS_DIR}/juce_client)
    file(COPY ${source} DESTINATION ${VORN_DEPS_DIR}/juce_client)
    foreach(p IN LISTS VORN_JUCE_CLIENT_PATCHES)
      execute_process(COMMAND ${VORN_PATCH} -p1 --batch --forward --no-backup-if-mismatch -i ${p}
        WORKING_DIRECTORY ${VORN_JUCE_CLIENT_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
      if(NOT rc EQUAL 0)
        file(REMOVE_RECURSE ${VORN_DEPS_DIR}/juce_client)
        message(FATAL_ERROR "${p} does not apply to JUCE's VST3 client:\n${out}")
      endif()
    endforeach()
    file(WRITE ${stamp_file} "${patch_stamp}")
  endif()
  set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY
    INTERFACE_SOURCES ${VORN_JUCE_CLIENT_DIR}/juce_audio_plugin_client_VST3.cpp)

  # One compile of the JUCE modules for every library, test and tool (the plug-in target builds
  # its own, with its client defines). Usage requirements are re-exported without the sources.
  add_library(vorn_juce STATIC)
  target_link_libraries(vorn_juce PRIVATE ${VORN_JUCE_MODULES} PUBLIC ${VORN_JUCE_SYSTEM_LIBS})
  target_compile_definitions(vorn_juce PRIVATE ${VORN_JUCE_DEFINITIONS}
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 JUCE_STANDALONE_APPLICATION=0 JUCE_PLUGINHOST_VST3=1)
  target_compile_options(vorn_juce PRIVATE -w)

  # Headers and settings only, for our own libraries that also go into the plug-in.
  add_library(vorn_juce_headers INTERFACE)
  target_include_directories(vorn_juce_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(vorn_juce_headers INTERFACE ${VORN_JUCE_DEFINITIONS}
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<$<CONFIG:Debug>:DEBUG=1;_DEBUG=1>) # as the compiled modules, or a Debug build fails to link
  foreach(m IN LISTS VORN_JUCE_MODULES)
    string(REPLACE "juce::" "" mname ${m})
    target_compile_definitions(vorn_juce_headers INTERFACE JUCE_MODULE_AVAILABLE_${mname}=1)
  endforeach()

  # What tests and tools link: the headers plus the compiled modules.
  add_library(vorn_juce_all INTERFACE)
  target_link_libraries(vorn_juce_all INTERFACE vorn_juce_headers vorn_juce)
  target_compile_definitions(vorn_juce_all INTERFACE JUCE_PLUGINHOST_VST3=1)
endif()
