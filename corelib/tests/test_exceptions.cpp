/*
 * Checks that the exception classes keep their text and their exact class when copied, assigned,
 * thrown and caught, also across the library boundary. One typed test runs over the classes that
 * can be built from a text alone, while the timeout class has its own because it also carries a
 * time. Another test covers the boost::exception base, which must hold no throw location after a
 * plain throw.
 */
#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include <halvren/YDataTypes.h>
#include <halvren/YException.h>

using namespace halvren;

template <class E>
class ExceptionFamily : public ::testing::Test {};
using FamilyTypes = ::testing::Types<YException, YNoFileAccessException, YImageCorruptedException,
                                     YUnknownFormatException, YOutOfRangeException, YRuntimeException,
                                     YBadParameterException, YNotImplementedException>;
TYPED_TEST_SUITE(ExceptionFamily, FamilyTypes);

TYPED_TEST(ExceptionFamily, MessagesCopiesAndClassSurvive) {
    EXPECT_STREQ(TypeParam().what(), "");
    TypeParam original("disk on fire");
    TypeParam copy(original);
    EXPECT_STREQ(copy.what(), "disk on fire");
    try {
        throw TypeParam(copy);
    } catch (const TypeParam& e) {
        EXPECT_STREQ(e.what(), "disk on fire");
        // typeid looks at the object behind the reference, so this compares the class thrown, not
        // just the one named in the handler.
        EXPECT_EQ(typeid(e), typeid(TypeParam));
    }
    TypeParam target("old");
    target = original;
    EXPECT_STREQ(target.what(), "disk on fire");
    EXPECT_EQ(typeid(target), typeid(TypeParam));
    // Caught through every documented base.
    EXPECT_THROW(throw TypeParam("x"), std::runtime_error);
    EXPECT_THROW(throw TypeParam("x"), boost::exception);
    EXPECT_THROW(throw TypeParam("x"), YException);
}

TEST(Exceptions, TimeoutCarriesElapsedTime) {
    YTimeoutException bare(0.25);
    EXPECT_STREQ(bare.what(), "");
    EXPECT_DOUBLE_EQ(bare.elapsed(), 0.25);
    YTimeoutException withText(2.5, "detector did not answer");
    YTimeoutException copy(withText);
    EXPECT_STREQ(copy.what(), "detector did not answer");
    EXPECT_DOUBLE_EQ(copy.elapsed(), 2.5);
    // Assignment must carry both parts over: 0.25 gives way to 2.5 and the empty text to the
    // message.
    bare = withText;
    EXPECT_DOUBLE_EQ(bare.elapsed(), 2.5);
    EXPECT_STREQ(bare.what(), "detector did not answer");
}

TEST(Exceptions, BoostPartStaysEmpty) {
    try {
        throw YOutOfRangeException("out");
    } catch (const boost::exception& e) {
        // get_error_info returns null when nothing of that kind was attached;
        // BOOST_THROW_EXCEPTION would have attached these three.
        EXPECT_EQ(boost::get_error_info<boost::throw_line>(e), nullptr);
        EXPECT_EQ(boost::get_error_info<boost::throw_file>(e), nullptr);
        EXPECT_EQ(boost::get_error_info<boost::throw_function>(e), nullptr);
    }
}

TEST(Exceptions, ThrownInsideLibraryCaughtByClassOutside) {
    // typeStr lives in libHalvren: the class identity must match across the boundary.
    EXPECT_THROW(datatypes::typeStr(static_cast<datatypes::Type>(6)), YNotImplementedException);
}
