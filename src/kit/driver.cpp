/*
 * Defines the flag a termination signal sets; 0 means none.
 */
#include "kit/driver.h"

volatile std::sig_atomic_t terminationSignal = 0;
