/*
 * Checks the 4x4 matrix inverse in three ways: against inverses known in closed form, by
 * multiplying a dense matrix with its inverse, and on a singular input. Expected values are plain
 * 4x4 arrays; small helpers convert them to the matrix type and read single elements back by row
 * and column.
 */
#include "solver/runtime/FlowMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// As a parameter this decays to a pointer to rows of four floats, so the number of rows is not
// checked by the compiler.
typedef float Rows[4][4];

FlowFloat4x4 make(const Rows r)
{
    return FlowFloat4x4{{r[0][0], r[0][1], r[0][2], r[0][3]},
                        {r[1][0], r[1][1], r[1][2], r[1][3]},
                        {r[2][0], r[2][1], r[2][2], r[2][3]},
                        {r[3][0], r[3][1], r[3][2], r[3][3]}};
}

// The matrix has named members instead of an array, so the row is copied out to be indexed. Both r
// and c must lie in 0 to 3.
float at(const FlowFloat4x4& m, int r, int c)
{
    const FlowFloat4* rows[4] = {&m.x, &m.y, &m.z, &m.w};
    const float v[4] = {rows[r]->x, rows[r]->y, rows[r]->z, rows[r]->w};
    return v[c];
}

void expectNear(const FlowFloat4x4& actual, const Rows expected, float tolerance)
{
    for (int r = 0; r < 4; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            EXPECT_NEAR(at(actual, r, c), expected[r][c], tolerance) << "element " << r << "," << c;
        }
    }
}
} // namespace

TEST(FlowMathInverse, KnownMatrices)
{
    struct Case
    {
        const char* name;
        Rows m;
        Rows inverse;
    };
    // The rotation's inverse is its transpose. In the general case row 0 times column 1 of the
    // inverse gives 1 * -2 + 2 * 1 = 0, as the identity demands.
    const Case cases[] = {
        {"identity", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        // Row vectors: the translation sits in the last row.
        {"translation", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, -3, 5, 1}},
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-2, 3, -5, 1}}},
        {"scale", {{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0, 1}},
         {{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}},
        {"rotation about z by 90 degrees", {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
         {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        // Upper triangular with a known inverse.
        {"general", {{1, 2, 3, 4}, {0, 1, 2, 3}, {0, 0, 1, 2}, {0, 0, 0, 1}},
         {{1, -2, 1, 0}, {0, 1, -2, 1}, {0, 0, 1, -2}, {0, 0, 0, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        expectNear(FlowMath::matrixInverse(make(c.m)), c.inverse, 1e-5f);
    }
}

// Covers a matrix without zero elements, where a wrong sign or swapped index in any term can show.
// The tolerance is wider than above because each sum adds four products with factors up to 9.
TEST(FlowMathInverse, ProductWithDenseMatrixIsIdentity)
{
    const Rows m = {{4, 7, 2, 1}, {3, 6, 1, 5}, {2, 5, 3, 8}, {1, 9, 4, 2}};
    FlowFloat4x4 inv = FlowMath::matrixInverse(make(m));
    for (int r = 0; r < 4; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            float sum = 0.f;
            for (int k = 0; k < 4; k++)
            {
                sum += m[r][k] * at(inv, k, c);
            }
            EXPECT_NEAR(sum, r == c ? 1.f : 0.f, 1e-4f) << r << "," << c;
        }
    }
}

TEST(FlowMathInverse, SingularMatrixYieldsNonFiniteElements)
{
    // Two equal rows: determinant 0, and no singularity test is made.
    const Rows m = {{1, 2, 3, 4}, {1, 2, 3, 4}, {0, 1, 0, 0}, {0, 0, 1, 1}};
    // Small integers are exact in float, so the equal rows cancel without a rounding residue.
    // Callers that may pass a singular matrix have to test the result for finite values
    // themselves.
    FlowFloat4x4 inv = FlowMath::matrixInverse(make(m));
    bool anyNonFinite = false;
    for (int r = 0; r < 4; r++)
    {
        for (int c = 0; c < 4; c++)
        {
            anyNonFinite = anyNonFinite || !std::isfinite(at(inv, r, c));
        }
    }
    EXPECT_TRUE(anyNonFinite);
}
