// Small text helpers the runtime's macro, substitution and record code share.
#pragma once

#include "common/CstrBuf.h"

// Today's date in the device's short date format, and the time in its time format.
void CurrentDateText(CstrBuf& out);
void CurrentTimeText(CstrBuf& out);
