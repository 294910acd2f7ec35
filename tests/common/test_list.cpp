/*
 * Checks CList through its visible effects: the count, the capacity, the order of ids and the log
 * of destructor calls that Item keeps. Tests fill a list with numbered items, change it, then
 * compare Ids with the expected sequence and the log with the deletions they expect. An owning
 * list frees the items it still holds, so a test that takes an item out without deletion must free
 * it itself. The log is static and shared by the tests, which is why the fixture clears it before
 * each one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/CList.h"

namespace {

// Records every deletion, in order.
struct Item {
  static std::vector<int>& Deleted() {
    static std::vector<int> d;
    return d;
  }
  explicit Item(int id) : id(id) {}
  // The id is logged here, so a deletion can still be checked after the item and its list are
  // gone.
  virtual ~Item() { Deleted().push_back(id); }
  int id;
};

// Deleted through a list of the base: only the virtual destructor reaches this one.
struct Derived : Item {
  // SetUp does not reset this count; the test that reads it sets it to zero first.
  static int& Count() {
    static int n = 0;
    return n;
  }
  explicit Derived(int id) : Item(id) {}
  ~Derived() override { ++Count(); }
};

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override { Item::Deleted().clear(); }
  // Ids of the items in order (-1 for a null slot).
  static std::vector<int> Ids(CList<Item>& list) {
    std::vector<int> ids;
    for (int i = 0; i < list.GetCount(); ++i) {
      Item* item;
      // GetAt also returns false for an index out of range, but i stays below the count, so false
      // means a null slot here. The pointer is read only after true.
      ids.push_back(list.GetAt(i, item) ? item->id : -1);
    }
    return ids;
  }
  static void Fill(CList<Item>& list, int n) {
    // A failed ASSERT leaves only Fill, not the calling test. Ids restart at 0 on each call, so
    // filling 1 and then 9 gives 0, 0, 1 up to 8.
    for (int i = 0; i < n; ++i) ASSERT_TRUE(list.Add(new Item(i)));
  }
};

TEST_F(ListTest, GrowsByTen) {
  CList<Item> list;
  EXPECT_EQ(list.GetCapacity(), 0);
  Fill(list, 1);
  EXPECT_EQ(list.GetCapacity(), 10);
  Fill(list, 9);
  EXPECT_EQ(list.GetCapacity(), 10);
  list.Add(new Item(10));
  EXPECT_EQ(list.GetCapacity(), 20);
  EXPECT_EQ(list.GetCount(), 11);
}

TEST_F(ListTest, RemoveAtShiftsDownAndNullsTheFreedSlot) {
  CList<Item> list;
  Fill(list, 10);
  Item* first;
  // The pointer is fetched before the removal, because RemoveAt with false drops the item without
  // deleting it and the test must free it below.
  ASSERT_TRUE(list.GetAt(0, first));
  EXPECT_TRUE(list.RemoveAt(0, false));
  EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(Item::Deleted().empty());
  delete first;
  // Exposing every slot shows the tenth one empty.
  ASSERT_TRUE(list.SetSize(10, true));
  EXPECT_EQ(list.GetCount(), 10);
  // This non-null marker is never dereferenced; it shows that GetAt writes null even when it
  // returns false.
  Item* item = reinterpret_cast<Item*>(1);
  EXPECT_FALSE(list.GetAt(9, item));
  EXPECT_EQ(item, nullptr);

  CList<Item> one;
  one.Add(new Item(42));
  EXPECT_TRUE(one.RemoveAt(0, true));
  EXPECT_EQ(one.GetCount(), 0);
  EXPECT_EQ(Item::Deleted().back(), 42);
  EXPECT_FALSE(one.RemoveAt(0, true));  // outside 0..count-1
  EXPECT_FALSE(one.RemoveAt(-1, true));
  // With a count of 0, index 0 would fail on range alone. Raising the count brings the slot back
  // into range, so false now means that it is null.
  one.SetSize(1, true);
  EXPECT_FALSE(one.GetAt(0, item));
}

TEST_F(ListTest, InsertAt) {
  CList<Item> list;
  Fill(list, 2);
  list.InsertAt(list.GetCount(), new Item(7));  // index == count appends
  list.InsertAt(-1, new Item(8));               // any other index appends
  list.InsertAt(99, new Item(9));
  // The appends gave 0 1 7 8 9; this makes it 0 5 1 7 8 9, and the next insert puts 4 in front.
  list.InsertAt(1, new Item(5));
  list.InsertAt(0, new Item(4));
  EXPECT_EQ(Ids(list), (std::vector<int>{4, 0, 5, 1, 7, 8, 9}));
  // A full list grows for an insert in the middle.
  Fill(list, 3);
  ASSERT_EQ(list.GetCount(), 10);
  ASSERT_EQ(list.GetCapacity(), 10);
  EXPECT_TRUE(list.InsertAt(3, new Item(50)));
  EXPECT_EQ(list.GetCapacity(), 20);
  EXPECT_EQ(Ids(list), (std::vector<int>{4, 0, 5, 50, 1, 7, 8, 9, 0, 1, 2}));
}

TEST_F(ListTest, SetAt) {
  CList<Item> list;
  Fill(list, 2);
  Item* extra = new Item(10);
  EXPECT_TRUE(list.SetAt(2, extra));  // index == count appends
  EXPECT_EQ(list.GetCount(), 3);
  // A refused SetAt does not take the item, so the same pointer can be tried twice and then stored
  // for good below.
  Item* stray = new Item(99);
  EXPECT_FALSE(list.SetAt(4, stray));  // count + 1
  EXPECT_FALSE(list.SetAt(-1, stray));
  // Replacing leaves the old item to the caller.
  Item* old;
  ASSERT_TRUE(list.GetAt(0, old));
  EXPECT_TRUE(list.SetAt(0, stray));
  EXPECT_TRUE(Item::Deleted().empty());
  EXPECT_EQ(Ids(list), (std::vector<int>{99, 1, 10}));
  delete old;
}

TEST_F(ListTest, Move) {
  CList<Item> list;
  Fill(list, 3);  // 0 1 2 stand for a b c
  // Move takes the item out and puts it back at the target index, and those between shift by one:
  // 0 1 2 becomes 2 0 1.
  EXPECT_TRUE(list.Move(2, 0));
  EXPECT_EQ(Ids(list), (std::vector<int>{2, 0, 1}));
  EXPECT_TRUE(list.Move(0, 2));
  EXPECT_EQ(Ids(list), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(list.Move(1, 1));
  EXPECT_FALSE(list.Move(5, 0));
  list.Add(nullptr);
  EXPECT_FALSE(list.Move(3, 0));  // a null item does not move
  EXPECT_EQ(Ids(list), (std::vector<int>{0, 1, 2, -1}));
  EXPECT_TRUE(Item::Deleted().empty());
}

TEST_F(ListTest, GetAtAndFind) {
  CList<Item> list;
  Item* a = new Item(1);
  list.Add(a);
  list.Add(nullptr);
  Item* out = a;
  EXPECT_FALSE(list.GetAt(1, out));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(list.GetAt(2, out));
  EXPECT_FALSE(list.GetAt(-1, out));
  EXPECT_TRUE(list.GetAt(0, out));
  EXPECT_EQ(out, a);
  EXPECT_EQ(list.Find(a), 0);
  Item other(5);
  EXPECT_EQ(list.Find(&other), -1);
  EXPECT_EQ(list.Find(nullptr), 1);
}

TEST_F(ListTest, OwningListDeletesEachItemOnceLastFirst) {
  {
    CList<Item> list;
    Fill(list, 3);
    list.Add(nullptr);
    list.RemoveAll(true);
    EXPECT_EQ(Item::Deleted(), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 10);  // the array stays
    // These get ids 0 and 1 again, so the destructor adds 1, 0 to the log.
    Fill(list, 2);
  }
  // The destructor of an owning list deletes what is left, again last first.
  EXPECT_EQ(Item::Deleted(), (std::vector<int>{2, 1, 0, 1, 0}));
}

TEST_F(ListTest, NonOwningListLeavesItems) {
  // Both items live on the stack and are declared before the lists, so they outlive them and no
  // list may delete them.
  Item a(1), b(2);
  {
    CList<Item> list(false);
    EXPECT_FALSE(list.OwnsItems());
    list.Add(&a);
    list.Add(&b);
    list.RemoveAt(0, false);
  }
  EXPECT_TRUE(Item::Deleted().empty());
  CList<Item> list(false);
  list.Add(&a);
  list.RemoveAll(false);
  EXPECT_TRUE(Item::Deleted().empty());
}

TEST_F(ListTest, DerivedItemsDieWhole) {
  Derived::Count() = 0;
  {
    CList<Item> list;
    list.Add(new Derived(1));
    list.Add(new Derived(2));
    list.RemoveAt(0, true);
    EXPECT_EQ(Derived::Count(), 1);
  }
  EXPECT_EQ(Derived::Count(), 2);
}

TEST_F(ListTest, PlainItemsAreFreed) {
  // A leak here shows under the sanitizer build.
  CList<unsigned long> list;
  // 25 items outgrow an array of 20, so the stored pointers have to survive the growth.
  for (unsigned long i = 0; i < 25; ++i) list.Add(new unsigned long(i));
  unsigned long* v;
  ASSERT_TRUE(list.GetAt(24, v));
  EXPECT_EQ(*v, 24u);
  list.RemoveAt(3, true);
  EXPECT_EQ(list.GetCount(), 24);
}

TEST_F(ListTest, SetSize) {
  CList<Item> list;
  Fill(list, 1);
  EXPECT_TRUE(list.SetSize(5, true));  // never shrinks
  EXPECT_EQ(list.GetCapacity(), 10);
  EXPECT_EQ(list.GetCount(), 10);
  // With false only the capacity grows; with true, as above, the count rises to the full capacity,
  // here from 1 to 10.
  EXPECT_TRUE(list.SetSize(30, false));
  EXPECT_EQ(list.GetCapacity(), 30);
  EXPECT_EQ(list.GetCount(), 10);
  Item* item;
  EXPECT_TRUE(list.GetAt(0, item));
  EXPECT_EQ(item->id, 0);
}

}  // namespace
