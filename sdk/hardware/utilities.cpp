// placeholder until the utilities land
namespace nxhw_placeholder { int unused; }
