// The module connection lives in common/ (shared by all three modules).
#pragma once
#include "common/connection.h"
