# The histogram's vector pass and its portable loop both run.
halvren_test_portable_simd(test_viewer_histogram viewer)
