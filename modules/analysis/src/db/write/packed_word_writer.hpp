#pragma once

#include "db/codec/packed_word.hpp"

namespace corvane::analysis::db::write {

// The record writers pack their fields as the index blocks do.
using corvane::db::codec::packed_word_room;
using corvane::db::codec::put_packed_word;
using corvane::db::codec::put_packed_word_by;

}
