Option Explicit
Dim total As Long
Public Function Main(Optional n = 10)
  Dim i As Long, s As String, a()
  ReDim a(n)
  For i = 0 To n Step 2
    a(i) = i * i
    s = s & CStr(i) & ","
  Next
  Select Case Len(s)
    Case 0: Main = Empty
    Case 1 To 5, Is > 100: Main = "short or long"
    Case Else: Main = Split(s, ",")
  End Select
  Do While total < 3
    total = total + 1
  Loop
End Function
