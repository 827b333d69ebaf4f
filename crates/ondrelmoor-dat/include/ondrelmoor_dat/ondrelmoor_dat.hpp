#pragma once

#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/utils.hpp"
