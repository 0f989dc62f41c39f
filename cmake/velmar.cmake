# Shared build helpers.

# Qt and standard headers that nearly every translation unit pulls in; compiled once per target.
set(VELMAR_PCH_HEADERS
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap> <QVariant>
    <QJsonDocument> <QJsonObject> <QJsonArray> <QJsonValue> <QDateTime> <QPointer> <QTimer>
    <QWidget> <QColor> <QPalette> <QDebug>
    <functional> <memory> <optional> <vector> <string>)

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
    target_precompile_headers(${ARG_NAME} REUSE_FROM velmar_test_support)
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELMAR_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
        TIMEOUT 600)
endfunction()
