namespace nxrt_placeholder { int unused; }
