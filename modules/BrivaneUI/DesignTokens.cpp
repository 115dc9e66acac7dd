#include "DesignTokens.h"
