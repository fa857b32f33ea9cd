// The test programs' precompiled headers: the tree's, and GoogleTest (cmake/KtPrecompiled.cmake).
#include "precompiled.h"

#include <gtest/gtest.h>
