// SPDX-License-Identifier: Apache-2.0
// The C walk compiled as C++ (see shape_list_walk.c).
#include "shape_list_walk.c"
