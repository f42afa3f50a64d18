# pyx_config_checks: the tool and environment checks, drive detection and the reload
# (included from CMakeLists.txt of this folder; owned by the checks and reload code).
add_library(pyx_config_checks STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ToolChecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriveDetection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConfigReload.cpp
)
target_include_directories(pyx_config_checks PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pyx_config_checks PUBLIC pyx_queues pyx_tools pyx_config pyx_foundation Threads::Threads)
