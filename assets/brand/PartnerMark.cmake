# The partner's brand mark as a small static library, built into both artwork
# programs: assets/generate (the skin and its highlight) and the launcher's
# tellwave-art (the partner banner and icon).
if(NOT TARGET partner_mark)
  add_library(partner_mark STATIC EXCLUDE_FROM_ALL
    ${CMAKE_CURRENT_LIST_DIR}/PartnerMark.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PartnerMark.h)
  target_include_directories(partner_mark PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(partner_mark PRIVATE QT_NO_KEYWORDS)
  target_compile_options(partner_mark PRIVATE -Wall -Wextra)
  target_link_libraries(partner_mark PUBLIC Qt6::Core Qt6::Gui)
endif()
