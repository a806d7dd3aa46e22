# Run by ctest after the discovered forwarding-order tests are added.
if(vlx_forwarding_order_tests_TESTS)
  set_tests_properties(${vlx_forwarding_order_tests_TESTS} PROPERTIES LABELS "unit;tsan")
endif()
