// Temporary stand-ins until the file commands land; the real definitions replace these.
#include <cstdint>
class TGroup;
__attribute__((weak)) int16_t loadPortConfig(TGroup*) { return 0; }
__attribute__((weak)) void choosePort(TGroup*) {}
__attribute__((weak)) void loadProgramFile() {}
__attribute__((weak)) void saveProgramFile() {}
