// Rows for AVX2.
#include "picture/rows.h"
#include "picture/rows_c.h"

namespace tarvilo {

const PictureRows kAvx2Rows = {
    YuvsToLumaRow_C,
    YuvsToPlanarRow_C,
    PackYuy2Row_C,
    {PackRgbRow_C<kRgb565>, PackRgbRow_C<kRgb555>, PackRgbRow_C<kRgb24>, PackRgbRow_C<kRgb32>},
    {YuvsToRgbRow_C<kRgb565>, YuvsToRgbRow_C<kRgb555>, YuvsToRgbRow_C<kRgb24>,
     YuvsToRgbRow_C<kRgb32>},
    ScaleHorizontalRow_C,
    ScaleVerticalRow_C,
    "avx2",
};

}  // namespace tarvilo
