// The 4x4 matrix inverse by cofactors, written once for every part of the solver.
#include "solver/runtime/FlowMath.h"

#include <cmath>

namespace
{
typedef float Mat4[4][4];

void toArray(const FlowFloat4x4& m, Mat4 out)
{
    const FlowFloat4* rows[4] = {&m.x, &m.y, &m.z, &m.w};
    for (int r = 0; r < 4; r++)
    {
        out[r][0] = rows[r]->x;
        out[r][1] = rows[r]->y;
        out[r][2] = rows[r]->z;
        out[r][3] = rows[r]->w;
    }
}

FlowFloat4 row(const Mat4 a, int r)
{
    return FlowFloat4{a[r][0], a[r][1], a[r][2], a[r][3]};
}

float det3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    // a(ei - fh) - b(di - fg) + c(dh - eg)
    float ei_fh = std::fma(e, i, -(f * h));
    float di_fg = std::fma(d, i, -(f * g));
    float dh_eg = std::fma(d, h, -(e * g));
    return std::fma(a, ei_fh, std::fma(-b, di_fg, c * dh_eg));
}

// Signed 3x3 determinant of m without row r and column c.
float cofactor(const Mat4 m, int r, int c)
{
    float s[9];
    int n = 0;
    for (int i = 0; i < 4; i++)
    {
        if (i == r)
        {
            continue;
        }
        for (int j = 0; j < 4; j++)
        {
            if (j != c)
            {
                s[n++] = m[i][j];
            }
        }
    }
    float minor = det3(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
    return ((r + c) & 1) ? -minor : minor;
}
} // namespace

namespace FlowMath
{
FlowFloat4x4 matrixInverse(const FlowFloat4x4& matrix)
{
    Mat4 m;
    toArray(matrix, m);

    Mat4 cof;
    for (int r = 0; r < 4; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            cof[r][c] = cofactor(m, r, c);
        }
    }

    // Full expansion along the first row.
    float det = std::fma(m[0][0], cof[0][0],
                         std::fma(m[0][1], cof[0][1], std::fma(m[0][2], cof[0][2], m[0][3] * cof[0][3])));
    float invDet = 1.f / det;

    // Adjugate = transposed cofactors.
    Mat4 inv;
    for (int r = 0; r < 4; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            inv[r][c] = cof[c][r] * invDet;
        }
    }
    return FlowFloat4x4{row(inv, 0), row(inv, 1), row(inv, 2), row(inv, 3)};
}
} // namespace FlowMath
