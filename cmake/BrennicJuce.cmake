# JUCE is compiled exactly once, into brennic_juce, and every program and test links that one
# library. Linking juce::juce_* modules into an executable as well would silently compile
# every module again into it, so nothing else may do that.

add_library(brennic_juce STATIC)

target_link_libraries(brennic_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

target_compile_definitions(brennic_juce
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_JACK=1
        JUCE_ALSA=1
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_LOG_ASSERTIONS=1)

# Every JUCE program here names its JACK client after its own executable: the program is
# "Brennic" in every patchbay, not JUCE's "JUCEJack" (which a second JUCE program turns into
# "JUCEJack-01", so a connection saved by name could attach to the wrong program). JUCE reads the
# name from a definition when it compiles its JACK code, and that code is compiled once for every
# program and test here; a fixed "Brennic" would make each test binary that opens a JACK device in
# process a second "Brennic" beside the real one on a shared server. So the definition is an
# expression evaluated when the client opens, and only the one JUCE source that reads it sees it,
# so nothing else recompiles when it changes.
get_target_property(brennic_juce_device_sources juce::juce_audio_devices INTERFACE_SOURCES)
list(FILTER brennic_juce_device_sources INCLUDE REGEX "/juce_audio_devices\\.cpp$")
if(NOT brennic_juce_device_sources)
    message(FATAL_ERROR "JUCE's juce_audio_devices.cpp was not found among the module's sources")
endif()
set_source_files_properties(${brennic_juce_device_sources} PROPERTIES COMPILE_DEFINITIONS
    "JUCE_JACK_CLIENT_NAME=juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFileName().toRawUTF8()")

# Consumers see JUCE's headers as system headers, so our -Wall -Wextra -Werror-free policy
# speaks about our code only.
target_include_directories(brennic_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:brennic_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(brennic_juce INTERFACE
    $<TARGET_PROPERTY:brennic_juce,COMPILE_DEFINITIONS>)

find_package(ZLIB)
if(ZLIB_FOUND)
    target_link_libraries(brennic_juce PUBLIC ZLIB::ZLIB)
endif()
find_package(Threads REQUIRED)
target_link_libraries(brennic_juce PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

if(BRENNIC_TSAN)
    target_compile_options(brennic_juce PUBLIC -fsanitize=thread -g)
    target_link_options(brennic_juce PUBLIC -fsanitize=thread)
endif()

# One precompiled header for all our own targets: JUCE's headers dominate every compile.
add_library(brennic_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/BrennicPch.cpp)
target_link_libraries(brennic_pch PUBLIC brennic_juce)
target_precompile_headers(brennic_pch PUBLIC
    <juce_core/juce_core.h>
    <juce_events/juce_events.h>
    <juce_data_structures/juce_data_structures.h>
    <juce_graphics/juce_graphics.h>
    <juce_gui_basics/juce_gui_basics.h>
    <juce_gui_extra/juce_gui_extra.h>
    <juce_audio_basics/juce_audio_basics.h>
    <juce_audio_devices/juce_audio_devices.h>
    <juce_audio_processors/juce_audio_processors.h>
    <juce_audio_utils/juce_audio_utils.h>)

# Warnings on for our own code; none may remain.
function(brennic_configure_target target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
        -Wno-missing-field-initializers)
    target_link_libraries(${target} PUBLIC brennic_juce)
    target_precompile_headers(${target} REUSE_FROM brennic_pch)
endfunction()

# brennic_add_library(name SOURCES ... [DEPENDS ...]): a static library of our own code, built
# from the folder of the CMakeLists.txt that calls it. Its headers are included with that folder's
# path from the repository root ("engine/RealtimeGate.h", "power/StagePower.h"), but the
# library exposes only its own folder: the include root it publishes holds one link, to that
# folder. A header of a library that is not among a target's dependencies is therefore not found
# at compile time, so the layering of the folders is enforced by the compiler, not only by the
# linker.
function(brennic_publish_folder name)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${name} INTERFACE ${root})
    else()
        target_include_directories(${name} PUBLIC ${root})
    endif()
endfunction()

function(brennic_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    brennic_publish_folder(${name})
    brennic_configure_target(${name})
    target_link_libraries(${name} PUBLIC brennic_base ${ARG_DEPENDS})
endfunction()
