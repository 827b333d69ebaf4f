// The whole public C++ interface of the library.
#pragma once

#include "ondrelmoor_dat/byte_source.hpp"
#include "ondrelmoor_dat/describe.hpp"
#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/file_type/sound_table.hpp"
#include "ondrelmoor_dat/kinds.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/record_check.hpp"
#include "ondrelmoor_dat/record_reader.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "ondrelmoor_dat/version.hpp"
