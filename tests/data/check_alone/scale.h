#pragma once

namespace velmo::geometry {

int scaled(int value);

}  // namespace velmo::geometry
