Option Explicit
Type Whole
  all As String * 8
End Type
Type Parts
  first As String * 3
  rest As String * 5
  n As Long
  k(1) As Integer
End Type

Dim Fixed As String * 4

Sub Main()
  Dim w As Whole, p As Parts, q As Parts, d, i As Long
  w.all = "abcdefghij"
  LSet p = w
  LSet q = p
  With p
    .n = Len(.first)
    .k(1) = .n * 2
  End With
  Fixed = p.rest
  Debug.Print TypeName(p); TypeName(w.all); Fixed; q.k(1)
  d = CDec("79228162514264337593543950335")
  d = d / 7 * CDec("0.0000000000000000000000000001") - 1
  For i = 1 To 3
    d = d + CDec("0.1") * i
  Next
  Debug.Print d; -d; d > 1; CDec(1) / 3
  Debug.Print Undefined(1)
End Sub
