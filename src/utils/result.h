// Result and Status live in the header-only base target (base/result.h), below codec and utils;
// this name stays for the code that includes it from utils.
#pragma once

#include "base/result.h"
