# vossel_module(NAME <target> [EXECUTABLE] [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...] [DEFINES ...])
#   Declares one module of the tree. Without SOURCES, every .cpp in the calling folder is a source.
#   Headers are included from the repository root: #include "Platform/Foundation/URL.h".
function(vossel_module)
  cmake_parse_arguments(M "EXECUTABLE" "NAME" "SOURCES;DEPS;PRIVATE_DEPS;DEFINES" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(M_EXECUTABLE)
    add_executable(${M_NAME} ${M_SOURCES})
    set_target_properties(${M_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  else()
    add_library(${M_NAME} STATIC ${M_SOURCES})
  endif()
  target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${M_NAME} PRIVATE -Wall -Wextra -Wpedantic)
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(M_DEFINES)
    target_compile_definitions(${M_NAME} PRIVATE ${M_DEFINES})
  endif()
endfunction()

# vossel_tests(NAME <target> [SOURCES ...] [DEPS ...])
#   Declares one GoogleTest binary; ctest discovers its cases. Without SOURCES, every .cpp in the
#   calling folder is a source. Every suite links Tests/Support (loopback server, device root).
function(vossel_tests)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE -Wall -Wextra)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} TestSupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE VOSSEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                               VOSSEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# vossel_embed_text(<target> <symbol> <file>)
#   Compiles <file>'s text into <target> as `extern const char* const <symbol>`, so a program
#   carries its Info.plist and entitlements without reading them at run time.
function(vossel_embed_text target symbol file)
  file(READ ${file} text)
  set(out ${PROJECT_BINARY_DIR}/generated/embedded/${target}_${symbol}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
       "extern const char* const ${symbol};\nconst char* const ${symbol} = R\"vossel_embed(${text})vossel_embed\";\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()

# vossel_extension_program(NAME <program> MODULE <library> INFO_PLIST <file> [ENTITLEMENTS <file>])
#   An extension program: a generated main() that hands the embedded Info.plist and entitlements
#   to NSExtensionMain. <library> holds the principal class and is linked whole, so its
#   self-registration survives the link.
function(vossel_extension_program)
  cmake_parse_arguments(P "" "NAME;MODULE;INFO_PLIST;ENTITLEMENTS" "" ${ARGN})
  set(main ${PROJECT_BINARY_DIR}/generated/programs/${P_NAME}_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT [[
#include "Platform/ExtensionKit/NSExtensionMain.h"

extern const char* const kInfoPlist;
extern const char* const kEntitlements;

int main(int argc, char** argv) { return platform::NSExtensionMain(argc, argv, kInfoPlist, kEntitlements); }
]])
  add_executable(${P_NAME} ${main})
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  target_link_libraries(${P_NAME} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${P_MODULE}>" PlatformExtensionKit)
  vossel_embed_text(${P_NAME} kInfoPlist ${P_INFO_PLIST})
  if(P_ENTITLEMENTS)
    vossel_embed_text(${P_NAME} kEntitlements ${P_ENTITLEMENTS})
  else()
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/embedded/${P_NAME}_kEntitlements.cpp
         CONTENT "extern const char* const kEntitlements;\nconst char* const kEntitlements = \"\";\n")
    target_sources(${P_NAME} PRIVATE ${PROJECT_BINARY_DIR}/generated/embedded/${P_NAME}_kEntitlements.cpp)
  endif()
endfunction()
