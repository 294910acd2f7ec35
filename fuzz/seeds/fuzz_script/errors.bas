Function Risky(x)
  On Error GoTo Fail
  Risky = 1 / x
  Exit Function
Fail:
  Risky = Err.Number & Err.Description
  Resume Next
End Function
Sub Deep(n)
  If n > 0 Then Deep n - 1
End Sub
Function Words(t)
  Dim w, out
  For Each w In Split(t, " ")
    out = out & UCase(Left(w, 1)) & Mid(w, 2) & " "
  Next
  Words = Trim(Replace(out, "  ", " ")) & Format(Now, "yyyy-mm-dd") & Format(1234.5, "#,##0.00")
End Function
