// The front end's material parameter block: the shade values of the model material being drawn
// (its four ShadeParams), which the model material set-ups leave here and the back ends send beside
// the specular power whenever they send a material.
#pragma once

#include <cstdint>

namespace ZiDaz {

extern float MaterialParameterBlock[4];

// Raised when the device's material may no longer be the front end's (GraphicsSystemState's
// Material): the model material set-ups change it for their meshes. The next preparation of a lit
// draw sends the front end's back and lowers it; a reset of the draw settings raises it too.
extern std::int32_t MaterialChanged;

}  // namespace ZiDaz
