# The version note (platform/version_note.h) of every program and shared library the build
# makes; the test, fuzz and benchmark programs, which are not shipped, go without.
# Included once, from the top-level list: the notes are added at the end of its processing,
# when every target exists.
set(VQ_FILE_VERSION 3.0.0.0)

string(REPLACE "." ";" _vq_parts "${VQ_FILE_VERSION}")
list(GET _vq_parts 0 _vq_a)
list(GET _vq_parts 1 _vq_b)
list(GET _vq_parts 2 _vq_c)
list(GET _vq_parts 3 _vq_d)
math(EXPR VQ_VERSION_MOST "(${_vq_a} << 16) | ${_vq_b}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR VQ_VERSION_LEAST "(${_vq_c} << 16) | ${_vq_d}" OUTPUT_FORMAT HEXADECIMAL)
set(_vq_note_source "${CMAKE_BINARY_DIR}/version_note.c")
file(CONFIGURE OUTPUT "${_vq_note_source}" CONTENT
"/* ${VQ_FILE_VERSION} */
__asm__(\".pushsection .note.vq.version,\\\"a\\\",@note\\n\"
        \".balign 4\\n\"
        \".long 9\\n\"
        \".long 8\\n\"
        \".long 1\\n\"
        \".asciz \\\"Veltrane\\\"\\n\"
        \".balign 4\\n\"
        \".long ${VQ_VERSION_MOST}\\n\"
        \".long ${VQ_VERSION_LEAST}\\n\"
        \".popsection\\n\");
")
add_library(vq_version_note OBJECT "${_vq_note_source}")

function(_vq_note_targets)
  vq_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(output ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(output MATCHES "/(tests|fuzz|bench)$")
      continue()
    endif()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:vq_version_note>)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _vq_note_targets)
