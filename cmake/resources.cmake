# The resource folder's src/ holds the window icon and links to Debian's Noto
# font files; the fonts are never copied into the project.
set(ROWCRAFT_NOTO_DIRS
  /usr/share/fonts/truetype/noto
  /usr/share/fonts/opentype/noto)

# Files linked into <resource dir>/src, by name as Debian installs them.
set(ROWCRAFT_FONT_FILES
  NotoSans-Condensed.ttf
  NotoSans-CondensedBold.ttf
  NotoSansCJK-Regular.ttc
  NotoSansCJK-Bold.ttc
  NotoSansArabic-ExtraCondensed.ttf
  NotoSansArabic-CondensedBold.ttf
  NotoSansDevanagari-Condensed.ttf
  NotoSansDevanagari-CondensedBold.ttf
  NotoSansThai-Condensed.ttf
  NotoSansThai-CondensedBold.ttf
  NotoSansLinearB-Regular.ttf
  NotoSansMath-Regular.ttf
  NotoSansTakri-Regular.ttf)

function(rowcraft_find_font out name)
  foreach(dir ${ROWCRAFT_NOTO_DIRS})
    if(EXISTS "${dir}/${name}")
      set(${out} "${dir}/${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${ROWCRAFT_RESOURCE_DIR}/src")
foreach(font ${ROWCRAFT_FONT_FILES})
  rowcraft_find_font(path ${font})
  if(path)
    file(CREATE_LINK "${path}" "${ROWCRAFT_RESOURCE_DIR}/src/${font}" SYMBOLIC)
  else()
    message(WARNING "Font ${font} not found in ${ROWCRAFT_NOTO_DIRS}; the report falls back as the font registry describes")
  endif()
endforeach()

# The window icon: copied, so the build tree is a complete resource folder.
configure_file("${CMAKE_SOURCE_DIR}/resources/icon.ico" "${ROWCRAFT_RESOURCE_DIR}/src/icon.ico" COPYONLY)
