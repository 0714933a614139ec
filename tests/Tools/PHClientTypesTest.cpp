/*
 * Checks that a Result_t built from a result kind alone starts with a zero HTTP status and five
 * empty texts, and that copy construction and assignment carry every field over and leave the copy
 * unaffected by later changes to the source.
 */
#include "Tools/PHClientTypes.h"

#include <gtest/gtest.h>

using namespace Packhall::PHClientTypes;

TEST(PHClientTypesTest, KindOnlyResultHasNoStatusAndNoTexts)
{
    // The one-argument constructor sets only the kind, so the checks below pin the defaults of the
    // status and the five text fields.
    Result_t result(ResultFailed);
    EXPECT_EQ(result.resultKind, ResultFailed);
    EXPECT_EQ(result.httpStatus, 0);
    EXPECT_TRUE(result.serverHeader.IsEmpty());
    EXPECT_TRUE(result.hostHeader.IsEmpty());
    EXPECT_TRUE(result.reason.IsEmpty());
    EXPECT_TRUE(result.errorBody.IsEmpty());
    EXPECT_TRUE(result.actionHeader.IsEmpty());
}

TEST(PHClientTypesTest, CopiesAndAssignmentsKeepEveryField)
{
    Result_t refused(ResultRejected);
    refused.httpStatus = 403;
    refused.serverHeader = L"Apache";
    refused.hostHeader = L"catalogue.example";
    refused.reason = L"Account locked (KVPH)";
    refused.errorBody = L"Your account is locked.";
    refused.actionHeader = L"open https://catalogue.example/account";

    Result_t copy(refused);
    // Starts as ResultOk, so the assignment must overwrite the kind with ResultRejected rather
    // than keep a matching default.
    Result_t assigned(ResultOk);
    assigned = refused;
    // The copy-constructed and the assigned object go through the same checks, so both paths must
    // carry every field.
    for (const Result_t* r : {&copy, &assigned}) {
        EXPECT_EQ(r->resultKind, ResultRejected);
        EXPECT_EQ(r->httpStatus, 403);
        EXPECT_EQ(r->serverHeader, CJXString(L"Apache"));
        EXPECT_EQ(r->hostHeader, CJXString(L"catalogue.example"));
        EXPECT_EQ(r->reason, CJXString(L"Account locked (KVPH)"));
        EXPECT_EQ(r->errorBody, CJXString(L"Your account is locked."));
        EXPECT_EQ(r->actionHeader, CJXString(L"open https://catalogue.example/account"));
    }
    // The copy is independent of its source.
    refused.reason = L"changed";
    EXPECT_EQ(copy.reason, CJXString(L"Account locked (KVPH)"));
}
