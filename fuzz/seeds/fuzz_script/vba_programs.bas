Option Explicit
Dim Totals(1 To 3) As Long

Function Names() As String()
  Dim a(2) As String
  a(0) = "pear": a(1) = "apple": a(2) = "fig"
  Names = a
End Function

Sub Fill(x() As Long)
  Dim i As Long
  For i = LBound(x) To UBound(x)
    x(i) = i * i
  Next
End Sub

Function Main()
  Dim c As New Collection, v, s As String, n As Long, k
  c.Add "b", "kb"
  c.Add "a", "ka", Before:=1
  c.Add "c", , , "kb"
  For Each v In c
    Debug.Print v;
  Next
  Debug.Print , c.Count
  c.Remove "KA"
  Debug.Print c(1); c.Item("kb")
  Fill Totals()
  For Each k In Names()
    Debug.Print k,
  Next
  Debug.Print
  n = 2
  On n GoSub First, Second
  On n GoTo Done, Done
Done:
  s = "abcdef": Mid(s, 2) = "XY"
  Mid(s, 5, 1) = "ZZ"
  LSet s = "<-"
  RSet s = "->"
  Debug.Assert Len(s) = 6
  Debug.Print StrConv(s, vbProperCase); StrConv(StrConv("Abc", vbFromUnicode), vbUnicode)
  Debug.Print CDec("12345678901234567890.5"); TypeName(CDec(1))
  Main = s
  Exit Function
First:
  n = n + 1
  Return
Second:
  n = n * 10
  Return
End Function
