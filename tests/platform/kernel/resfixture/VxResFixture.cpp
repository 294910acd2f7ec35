// A tiny library whose only purpose is to carry a resource table of its own.
extern "C" __attribute__((visibility("default"))) int VxResFixtureId() { return 7; }
