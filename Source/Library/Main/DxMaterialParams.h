// The front end's material parameter block: the shade values of the model material being drawn
// (its four ShadeParams), which the model material set-ups leave here and the back ends send beside
// the specular power whenever they send a material.
#pragma once

namespace ZiDaz {

extern float MaterialParameterBlock[4];

}  // namespace ZiDaz
