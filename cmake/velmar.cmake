# Shared build settings and helpers.
include(CheckLinkerFlag)

# The compiler cache, when present. Units that use a precompiled header are cacheable only with this
# sloppiness: ccache cannot see into the header for __DATE__/__TIME__ (the sources use neither) or for
# #defines made before it (every unit takes it through -include, ahead of its own lines).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(VELMAR_ENV_PROGRAM env REQUIRED)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMAR_ENV_PROGRAM} CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
endif()

# The linker: mold, else gold, else the compiler's default. Every test executable links the whole
# application library, so the linker's speed counts many times over.
check_linker_flag(CXX -fuse-ld=mold VELMAR_LINKER_MOLD)
if(VELMAR_LINKER_MOLD)
    add_link_options(-fuse-ld=mold)
else()
    check_linker_flag(CXX -fuse-ld=gold VELMAR_LINKER_GOLD)
    if(VELMAR_LINKER_GOLD)
        add_link_options(-fuse-ld=gold)
    endif()
endif()

# Debug information of the Debug and RelWithDebInfo builds:
#   full   everything a debugger needs, kept in .dwo files beside the objects (-gsplit-dwarf) so that the
#          libraries and the executables do not each carry a copy; gdb finds them in the build folder.
#   lines  line tables only (-g1): backtraces, sanitizer reports and profiles name file and line, but a
#          debugger sees no local variables. Much cheaper to compile; what scripts/test builds.
set(VELMAR_DEBUG_INFO "full" CACHE STRING "Debug information: full (split into .dwo files) or lines (line tables only)")
set_property(CACHE VELMAR_DEBUG_INFO PROPERTY STRINGS full lines)
if(VELMAR_DEBUG_INFO STREQUAL "full")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gsplit-dwarf>)
elseif(VELMAR_DEBUG_INFO STREQUAL "lines")
    add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
else()
    message(FATAL_ERROR "VELMAR_DEBUG_INFO must be full or lines, not '${VELMAR_DEBUG_INFO}'")
endif()

# Unity builds: a target's sources compile in batches of a few files of one folder, so that the headers they
# share are parsed, and their templates instantiated, once per batch rather than once per file. A batch
# holds files of one folder only, so a clash between two files' private helpers can only come from
# neighbours, and adding a file elsewhere never regroups them; it stays small, so that touching one file
# recompiles only a few seconds' worth. -DVELMAR_UNITY_BUILD=OFF compiles every file on its own.
option(VELMAR_UNITY_BUILD "Compile each target's sources in batches of neighbouring files" ON)
set(VELMAR_UNITY_BATCH_SIZE 8 CACHE STRING "Largest number of files in one unity batch")
if(VELMAR_UNITY_BUILD)
    # A unity batch includes the sources like headers, and GCC then warns about every class (coroutine
    # frames among them) that refers to a type of the source's anonymous namespace.
    add_compile_options(-Wno-subobject-linkage)
endif()

# velmar_unity_build(<target>): switches on the unity build of <target> (when VELMAR_UNITY_BUILD is on),
# batching its .cpp files per folder.
function(velmar_unity_build target)
    if(NOT VELMAR_UNITY_BUILD)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(folders)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(GET path PARENT_PATH folder)
        string(MAKE_C_IDENTIFIER "${folder}" key)
        if(NOT DEFINED files_${key})
            list(APPEND folders ${key})
            set(name_${key} "${folder}")
        endif()
        list(APPEND files_${key} ${source})
    endforeach()
    foreach(key IN LISTS folders)
        list(LENGTH files_${key} count)
        # The fewest batches of at most VELMAR_UNITY_BATCH_SIZE, filled evenly.
        math(EXPR batches "(${count} + ${VELMAR_UNITY_BATCH_SIZE} - 1) / ${VELMAR_UNITY_BATCH_SIZE}")
        cmake_path(RELATIVE_PATH name_${key} BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
        string(MAKE_C_IDENTIFIER "${relative}" group)
        set(index 0)
        foreach(source IN LISTS files_${key})
            math(EXPR batch "${index} * ${batches} / ${count}")
            set_property(SOURCE ${source} PROPERTY UNITY_GROUP ${group}_${batch})
            math(EXPR index "${index} + 1")
        endforeach()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# Precompiled headers, one per library, each holding only what most of its units include. Loading one
# costs every batch time in proportion to its size, so rarely used headers stay out.
# Qt Core, JSON, QCoro's task and the standard library: the platform layers and the stand-in.
set(VELMAR_PCH_CORE_HEADERS
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QVariant> <QJsonDocument>
    <QJsonObject> <QJsonArray> <QJsonValue> <QDateTime> <QPointer> <QTimer> <QUrl> <QCoroTask>
    <algorithm> <chrono> <functional> <memory> <optional> <vector> <string>)
# ...and the widgets: the features, whose units are mostly screens.
set(VELMAR_PCH_WIDGETS_HEADERS ${VELMAR_PCH_CORE_HEADERS} <QWidget> <QImage> <QColor>)
# ...and the test frameworks: every test unit.
set(VELMAR_PCH_TEST_HEADERS ${VELMAR_PCH_WIDGETS_HEADERS} <gtest/gtest.h> <QTest>)

# Test code compiles with -Og in the optimised builds: the code under test keeps the libraries' optimisation,
# while the tests' own code, whose speed hardly matters, compiles about 40% faster and is easier to step
# through.
set(VELMAR_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)

# velmar_add_test(NAME <name> DIR <folder under tests/>): one GoogleTest executable for one source folder.
function(velmar_add_test)
    cmake_parse_arguments(ARG "" "NAME;DIR" "" ${ARGN})
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.h)
    if(NOT test_sources)
        return()
    endif()
    add_executable(${ARG_NAME} ${test_sources})
    target_link_libraries(${ARG_NAME} PRIVATE velmar_test_support)
    target_compile_options(${ARG_NAME} PRIVATE ${VELMAR_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${ARG_NAME} REUSE_FROM velmar_test_support)
    # Test sources include their own moc output, so the generated moc unit is all but empty and loading the
    # precompiled header would be nearly all of its cost.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    velmar_unity_build(${ARG_NAME})
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELMAR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
        TIMEOUT 600)
endfunction()
