# What `cmake --install` (and so the package) puts under the prefix. The layout is fixed: the
# editor finds its help at <exe dir>/../share/kavlina/kavlina.hlp, so bin/ and share/ stay siblings.

# Manual pages go out compressed, as Debian expects them; -n keeps the archives reproducible.
set(kavlina_man_pages kavlina.1 kavlina-sim.1)
set(kavlina_man_outputs)
foreach(page IN LISTS kavlina_man_pages)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND kavlina_man_outputs ${out})
endforeach()
add_custom_target(kavlina_man ALL DEPENDS ${kavlina_man_outputs})
# Whatever builds the editor also makes the pages, so an install never misses them.
add_dependencies(kavlina kavlina_man)

install(TARGETS kavlina kavlina-sim RUNTIME DESTINATION bin)
install(FILES ${PROJECT_BINARY_DIR}/kavlina.hlp DESTINATION share/kavlina)
install(FILES ${kavlina_man_outputs} DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/kavlina)
