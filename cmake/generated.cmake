# Sources generated at build time: the application configuration (config/),
# the embedded front end (dist/) and the command table for the web wrappers.
find_program(SORVEL_NODE node REQUIRED)

file(GLOB SORVEL_CAPABILITY_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/capabilities/*.json)
# Each facility folder's permission set (src/shell/<facility>/permissions.json)
# and the sources whose registrars name its commands.
file(GLOB SORVEL_FACILITY_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*/permissions.json
     ${CMAKE_SOURCE_DIR}/src/shell/*/*.cpp)
set(SORVEL_CONFIG_INPUTS
  ${CMAKE_SOURCE_DIR}/config/build-settings.json
  ${CMAKE_SOURCE_DIR}/config/app.json
  ${SORVEL_FACILITY_FILES}
  ${SORVEL_CAPABILITY_FILES}
  ${CMAKE_SOURCE_DIR}/package.json)
set(SORVEL_GEN_CONFIG_FLAGS "")
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(SORVEL_GEN_CONFIG_FLAGS --release)
  if(SORVEL_UPDATES_OFF)
    list(APPEND SORVEL_GEN_CONFIG_FLAGS --updates-off)
  endif()
endif()
add_custom_command(
  OUTPUT ${SORVEL_GEN_DIR}/app_config.cpp
  COMMAND ${SORVEL_NODE} ${CMAKE_SOURCE_DIR}/tools/gen-config.mjs ${CMAKE_SOURCE_DIR} ${SORVEL_GEN_DIR}/app_config.cpp
          ${SORVEL_GEN_CONFIG_FLAGS}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen-config.mjs ${CMAKE_SOURCE_DIR}/tools/facility-catalogue.mjs ${SORVEL_CONFIG_INPUTS}
  COMMENT "Generating the application configuration"
  VERBATIM)

# The shell registers every facility whose folder says it has built commands.
add_custom_command(
  OUTPUT ${SORVEL_GEN_DIR}/facilities_table.cpp
  COMMAND ${SORVEL_NODE} ${CMAKE_SOURCE_DIR}/tools/gen-facilities.mjs ${CMAKE_SOURCE_DIR} --cpp ${SORVEL_GEN_DIR}/facilities_table.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen-facilities.mjs ${CMAKE_SOURCE_DIR}/tools/facility-catalogue.mjs ${SORVEL_FACILITY_FILES}
  COMMENT "Generating the facility registration"
  VERBATIM)

# dist/ comes from `npm run build:web`; its file names change with every
# content change, so the list is globbed again at each build.
# A side folder (SORVEL_DIST_DIR=...) lets two builds embed different front ends.
set(SORVEL_DIST_DIR ${CMAKE_SOURCE_DIR}/dist CACHE PATH "Built front end to embed")
file(GLOB_RECURSE SORVEL_DIST_FILES CONFIGURE_DEPENDS ${SORVEL_DIST_DIR}/*)
add_custom_command(
  OUTPUT ${SORVEL_GEN_DIR}/assets_table.cpp
  COMMAND ${SORVEL_NODE} ${CMAKE_SOURCE_DIR}/tools/embed-assets.mjs ${SORVEL_DIST_DIR} ${SORVEL_GEN_DIR}/assets_table.cpp
          --allow-missing
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed-assets.mjs ${SORVEL_DIST_FILES}
  COMMENT "Embedding the built front end"
  VERBATIM)

set(SORVEL_GENERATED_SOURCES ${SORVEL_GEN_DIR}/app_config.cpp ${SORVEL_GEN_DIR}/assets_table.cpp ${SORVEL_GEN_DIR}/facilities_table.cpp)
set(SORVEL_GENERATED_DEPENDS "")

# build/gen/command-table.json, written by a small program over the router's
# own table once the library exists, and from it the page-side argument types
# web/shell/commands.ts (rewritten only when they change), so a key renamed in
# a command's argument struct fails the web type check too.
function(sorvel_command_table)
  add_executable(sorvel_command_table ${CMAKE_SOURCE_DIR}/tools/command_table_main.cpp)
  target_link_libraries(sorvel_command_table PRIVATE sorvel_desktop_lib)
  add_custom_command(
    OUTPUT ${SORVEL_GEN_DIR}/command-table.json
    COMMAND sorvel_command_table ${SORVEL_GEN_DIR}/command-table.json
    COMMAND ${SORVEL_NODE} ${CMAKE_SOURCE_DIR}/tools/gen-commands.mjs ${SORVEL_GEN_DIR}/command-table.json
            ${CMAKE_SOURCE_DIR}/web/shell/commands.ts
    DEPENDS sorvel_command_table ${CMAKE_SOURCE_DIR}/tools/gen-commands.mjs
    COMMENT "Writing the command table and web/shell/commands.ts"
    VERBATIM)
  add_custom_target(sorvel_command_table_json ALL DEPENDS ${SORVEL_GEN_DIR}/command-table.json)
endfunction()
cmake_language(DEFER CALL sorvel_command_table)

# config/permissions.json and the facility table in docs/facilities.md are
# views of the facility folders; the first test fails when one is stale.
function(sorvel_layout_checks)
  add_test(NAME facility_folders_match_catalogue
           COMMAND ${SORVEL_NODE} ${CMAKE_SOURCE_DIR}/tools/gen-facilities.mjs ${CMAKE_SOURCE_DIR} --check)
  # One direction of dependencies, down the layer table of docs/architecture.md.
  add_test(NAME layers_point_one_way COMMAND ${SORVEL_NODE} ${CMAKE_SOURCE_DIR}/tools/check-layers.mjs ${CMAKE_SOURCE_DIR})
  # The guide's worked example is the tray's own code with its names.
  add_test(NAME guide_example_follows_the_code COMMAND ${SORVEL_NODE} ${CMAKE_SOURCE_DIR}/tools/check-guide.mjs ${CMAKE_SOURCE_DIR})
  # Configuring a release from these settings without the update key stops before anything is built.
  if(SORVEL_UPDATE_PUBKEY STREQUAL "")
    add_test(NAME release_without_update_key_is_refused
             COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/release-key-check -G Ninja
                     -DCMAKE_BUILD_TYPE=Release)
    set_tests_properties(release_without_update_key_is_refused PROPERTIES PASS_REGULAR_EXPRESSION "has no .updatePubkey.")
  endif()
endfunction()
cmake_language(DEFER CALL sorvel_layout_checks)
