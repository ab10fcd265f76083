# Generates lexora/profile.h (and the local profile's dev_secrets.h) from the build profile.
find_program(NODE_EXECUTABLE node REQUIRED)
set(LEXORA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(_profile_file ${CMAKE_SOURCE_DIR}/config/profiles/${LEXORA_PROFILE}.json)
if(NOT EXISTS ${_profile_file})
  message(FATAL_ERROR "No build profile ${_profile_file}")
endif()
execute_process(
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/config/gen-config.mjs ${LEXORA_GENERATED_DIR} ${LEXORA_PROFILE}
  RESULT_VARIABLE _gen_rc)
if(NOT _gen_rc EQUAL 0)
  message(FATAL_ERROR "Generating the profile header failed")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_profile_file} ${CMAKE_SOURCE_DIR}/config/gen-config.mjs ${CMAKE_SOURCE_DIR}/config/profile.mjs
)
if(LEXORA_PROFILE STREQUAL "local")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/local/credentials.json)
endif()

add_library(lexora_profile INTERFACE)
target_include_directories(lexora_profile INTERFACE ${LEXORA_GENERATED_DIR})
