// The text and number routines live in common/ (shared by all three modules).
#pragma once
#include "common/textnum.h"
