# Helpers shared by every target of the project.

set(LT_CORE_TARGETS "" CACHE INTERNAL "")

# Precompiled headers are built once per kind of target and reused: one for
# the core libraries, one for the test programs, one for the GUI tests. A
# header precompiled per target costs as much as the few sources it speeds up.
# Each holder below is compiled with the flags of the targets that reuse it;
# GCC drops a header built with different ones (-Winvalid-pch tells).
set(LT_CORE_PCH_HEADERS <QtCore/QString> <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QObject>
  <vector> <memory> <functional>)
set(LT_TEST_PCH_HEADERS ${LT_CORE_PCH_HEADERS} <gtest/gtest.h> <QtCore/QCoreApplication> <QtCore/QDir>
  <QtCore/QFile> <QtCore/QTemporaryDir> <QtCore/QElapsedTimer> <QtCore/QProcess> <QtCore/QTimer>
  <QtNetwork/QTcpSocket> <QtNetwork/QTcpServer>)
set(LT_GUI_PCH_HEADERS <QtWidgets/QApplication> <QtWidgets/QDialog> <QtWidgets/QVBoxLayout>
  <QtWidgets/QHBoxLayout> <QtWidgets/QFormLayout> <QtWidgets/QPushButton> <QtWidgets/QLineEdit> <QtWidgets/QLabel>
  <QtWidgets/QComboBox> <QtWidgets/QCheckBox> <QtWidgets/QHeaderView> <QtWidgets/QTableWidget>
  <QtWidgets/QDialogButtonBox> <QtWidgets/QPlainTextEdit> <QtWidgets/QListWidget>)
set(LT_PCH_STUB ${PROJECT_BINARY_DIR}/lt_pch_stub.cpp)
# Written only when it changes, so that configuring again rebuilds nothing.
file(CONFIGURE OUTPUT ${LT_PCH_STUB} CONTENT "// Holds a precompiled header for other targets to reuse.\n")

function(lt_add_pch_holder name)
  cmake_parse_arguments(ARG "" "" "HEADERS;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${LT_PCH_STUB})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

lt_add_pch_holder(lt_core_pch HEADERS ${LT_CORE_PCH_HEADERS} DEPENDS Qt6::Core Qt6::Network)

# A core library: Qt Core/Network, SQLite, zlib, libsodium. Never Qt Widgets/Gui.
function(lt_add_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Network ${ARG_DEPENDS})
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)
  target_precompile_headers(${name} REUSE_FROM lt_core_pch)
  set(LT_CORE_TARGETS ${LT_CORE_TARGETS} ${name} CACHE INTERNAL "")
endfunction()

# The holder of the test programs' precompiled header, made on first use
# (the GUI one only where the console is built).
function(lt_test_pch_holder name)
  cmake_parse_arguments(ARG "GUI" "" "" ${ARGN})
  if(TARGET ${name})
    return()
  endif()
  set(headers ${LT_TEST_PCH_HEADERS})
  set(depends GTest::gtest Qt6::Core Qt6::Network)
  if(ARG_GUI)
    list(APPEND headers ${LT_GUI_PCH_HEADERS} <QtTest/QTest>)
    list(APPEND depends lt_gui Qt6::Test)
  endif()
  lt_add_pch_holder(${name} HEADERS ${headers} DEPENDS ${depends})
  target_compile_definitions(${name} PRIVATE LT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  lt_lean_test_code(${name})
endfunction()

# The test programs' own code, built lean when asked: generating it is most of
# a test's compile time, while the code under test keeps the configured
# optimisation, debug information and sanitizers.
function(lt_lean_test_code name)
  if(LT_LEAN_TEST_CODE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${name} PRIVATE -O0 -g0)
    if(LT_SANITIZE)
      target_compile_options(${name} PRIVATE -fno-sanitize=all)
    endif()
  endif()
endfunction()

# A GoogleTest executable registered with CTest.
function(lt_add_gtest name)
  cmake_parse_arguments(ARG "MOC" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test code rarely declares a QObject; moc runs only where one says MOC.
  if(NOT ARG_MOC)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_DEPENDS})
  target_compile_definitions(${name} PRIVATE LT_SOURCE_DIR="${PROJECT_SOURCE_DIR}" LT_BINARY_DIR="${PROJECT_BINARY_DIR}")
  lt_lean_test_code(${name})
  # The console's tests reuse the GUI tests' header, all others the tests' one;
  # a console test links the whole console, so that its flags match the header's.
  if(ARG_DEPENDS MATCHES "lt_gui")
    lt_test_pch_holder(lt_gui_test_pch GUI)
    target_link_libraries(${name} PRIVATE lt_gui Qt6::Test)
    target_precompile_headers(${name} REUSE_FROM lt_gui_test_pch)
  else()
    lt_test_pch_holder(lt_test_pch)
    target_precompile_headers(${name} REUSE_FROM lt_test_pch)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LT_BIN_DIR=${PROJECT_BINARY_DIR}/bin")
endfunction()

# Fails the configure step when a core target pulls in Qt Widgets or Qt Gui.
function(lt_check_core_has_no_widgets)
  foreach(t IN LISTS LT_CORE_TARGETS)
    set(seen "")
    set(queue ${t})
    while(queue)
      list(POP_FRONT queue cur)
      if(cur IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${cur})
      if(cur MATCHES "Qt6?::(Widgets|Gui|PrintSupport)")
        message(FATAL_ERROR "core target ${t} depends on ${cur}; the core must not use Qt Widgets")
      endif()
      if(TARGET ${cur})
        get_target_property(libs ${cur} INTERFACE_LINK_LIBRARIES)
        get_target_property(type ${cur} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
          get_target_property(plibs ${cur} LINK_LIBRARIES)
          if(plibs)
            list(APPEND libs ${plibs})
          endif()
        endif()
        foreach(l IN LISTS libs)
          if(l AND NOT l MATCHES "NOTFOUND|^\\$<")
            list(APPEND queue ${l})
          endif()
        endforeach()
      endif()
    endwhile()
  endforeach()
endfunction()

# Fails the configure step when a folder of src/ includes a header of a
# folder that comes after it in `order` (the layer order, lowest first), or
# when the GUI includes anything but its own and the service's headers.
function(lt_check_include_order order)
  foreach(dir IN LISTS order)
    list(FIND order ${dir} mine)
    file(GLOB files ${PROJECT_SOURCE_DIR}/src/${dir}/*.h ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    foreach(f IN LISTS files)
      file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z]+/")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z]+)/.*" "\\1" used "${line}")
        list(FIND order ${used} theirs)
        if(dir STREQUAL "gui" AND NOT used STREQUAL "gui" AND NOT used STREQUAL "service")
          message(FATAL_ERROR "${f}: the GUI includes only gui/ and service/ headers: ${line}")
        elseif(theirs GREATER mine)
          message(FATAL_ERROR "${f}: src/${dir} must not include src/${used} (a later layer): ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
